#include <exception>
#include <mutex>
#include <thread>

#include "Metafile.h"
#include "PkToIconConverter.h"
#include "SvgDocument.h"

namespace morvane {

namespace {

// A metafile drawn onto a width x height image. Over transparency it is played twice,
// onto white and onto black: what it paints comes out the same on both, and every pixel
// that differs is one it left unpainted.
TRgbaImage DrawMetafile(const TMetafile& metafile, std::int32_t width, std::int32_t height, const TRect& rect,
                        bool transparent) {
  TBitmap canvas;
  canvas.SetSize(width, height);
  metafile.Draw(canvas, rect);
  TRgbaImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y)
    RowToBGRA(canvas, y, reinterpret_cast<std::uint8_t*>(image.Pixels.data() + static_cast<std::size_t>(y) * width));
  for (std::uint32_t& px : image.Pixels) px |= 0xFF000000u;
  if (!transparent) return image;
  canvas.FillRect(TRect{0, 0, width, height}, 0);
  metafile.Draw(canvas, rect);
  std::vector<std::uint32_t> onBlack(static_cast<std::size_t>(width));
  for (std::int32_t y = 0; y < height; ++y) {
    RowToBGRA(canvas, y, reinterpret_cast<std::uint8_t*>(onBlack.data()));
    std::uint32_t* row = image.Pixels.data() + static_cast<std::size_t>(y) * width;
    for (std::int32_t x = 0; x < width; ++x)
      if ((row[x] & 0x00FFFFFFu) != (onBlack[static_cast<std::size_t>(x)] & 0x00FFFFFFu)) row[x] = 0;
  }
  return image;
}

}  // namespace

// The largest entry in one thread, the others in a second with a document of its own:
// drawing the largest takes about as long as all the others together.
std::vector<TRgbaImage> TPic2Icon::MakeEntriesInTwoThreads(const TVectorPicture& picture,
                                                            const TSvgDocument& document) {
  const std::vector<TStretchSize>& sizes = FIconFormat.Sizes;
  if (sizes.size() < 2) return MakeVectorIconEntries(picture, FIconFormat);
  std::size_t largest = 0;
  for (std::size_t k = 1; k < sizes.size(); ++k)
    if (std::int64_t{sizes[k].Width} * sizes[k].Height > std::int64_t{sizes[largest].Width} * sizes[largest].Height)
      largest = k;
  TIconFormat one = FIconFormat, rest = FIconFormat;
  one.Sizes = {sizes[largest]};
  rest.Sizes.erase(rest.Sizes.begin() + static_cast<std::ptrdiff_t>(largest));

  std::vector<TRgbaImage> others;
  std::exception_ptr failure;
  std::thread second([&] {
    try {
      TSvgDocument copy;
      copy.LoadFromDocument(document);
      TVectorPicture own = picture;
      own.Draw = [&](std::int32_t w, std::int32_t h, const TRect& rect, bool transparent) {
        return copy.Render(w, h, rect, transparent);
      };
      others = MakeVectorIconEntries(own, rest);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  std::vector<TRgbaImage> first;
  try {
    first = MakeVectorIconEntries(picture, one);
  } catch (...) {
    second.join();
    throw;
  }
  second.join();
  if (failure) std::rethrow_exception(failure);
  others.insert(others.begin() + static_cast<std::ptrdiff_t>(largest), std::move(first.front()));
  return others;
}

// The picture bitmap takes the document's size, on white, and the document is drawn onto
// it, as a metafile is played onto its frame.
void TPic2Icon::LoadSvgFile() {
  TSvgDocument document;
  document.LoadFromFile(FFileName);
  StartFromEmptyBitmap(*FBitmap);
  FBitmap->SetHeight(document.Height());
  FBitmap->SetWidth(document.Width());
  document.Draw(*FBitmap, TRect{0, 0, document.Width(), document.Height()});
}

bool TPic2Icon::DrawsEachEntry(TPictureKind kind) const {
  return !FIconFormat.Sizes.empty() && (kind == picSvg || kind == picMetafile);
}

// SVG pictures and metafiles are drawn at each entry's own size: crisp where averaging
// one raster down would blur. An SVG's own opacity counts for tmAuto; a metafile, mostly
// drawn on an opaque background, is keyed then.
std::vector<std::uint8_t> TPic2Icon::VectorIconFileImage() {
  TVectorPicture picture;
  std::vector<TRgbaImage> entries;
  if (FKind == picSvg) {
    TSvgDocument document;
    document.LoadFromFile(FFileName);
    NameIcon();
    picture.Width = document.Width();
    picture.Height = document.Height();
    picture.AutoAlpha = true;
    picture.Draw = [&](std::int32_t w, std::int32_t h, const TRect& rect, bool transparent) {
      return document.Render(w, h, rect, transparent);
    };
    entries = FJobs > 1 ? MakeEntriesInTwoThreads(picture, document) : MakeVectorIconEntries(picture, FIconFormat);
  } else {
    const std::lock_guard lock(MetafilePlayerLock());
    TMetafile metafile;
    metafile.LoadFromFile(FFileName);
    NameIcon();
    picture.Width = metafile.Width();
    picture.Height = metafile.Height();
    picture.Draw = [&](std::int32_t w, std::int32_t h, const TRect& rect, bool transparent) {
      return DrawMetafile(metafile, w, h, rect, transparent);
    };
    entries = MakeVectorIconEntries(picture, FIconFormat);
  }
  return IconFileOf(entries, FIconFormat.PngFrom);
}

}  // namespace morvane
