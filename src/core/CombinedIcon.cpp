/*
 * Builds the entries of one icon from several files in two stages. The first reads the files in
 * order: raster pictures and the images of icon files become candidates, while vector pictures
 * stay open as drawings. The second turns them into entries at their own sizes or, when the
 * request lists sizes, picks one source for each size. Candidates point into the loaded rasters
 * and drawings are drawn late, so both have to live until the last entry is made. failedAt is set
 * before the work on a file or its entry, so an exception leaves it at that file.
 */
#include "CombinedIcon.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "CoreStrings.h"
#include "Exceptions.h"
#include "IconEntries.h"
#include "IconFileEntries.h"
#include "PictureSource.h"
#include "PkToIconConverter.h"

namespace morvane {

namespace {

// A picture the entries may come from: a loaded raster picture, or one entry of an icon
// file (its pixels as they are, with their own alpha).
struct TCandidate {
  std::size_t File = 0;
  const TPic2Icon* Raster = nullptr;  // null for an icon file's entry
  TRgbaImage Image;                   // an icon file's entry
  TStretchSize Size;

  // Widened before the multiplication, so large pictures do not overflow 32 bits.
  std::int64_t Area() const { return std::int64_t{Size.Width} * Size.Height; }
};

struct TDrawing {
  std::size_t File = 0;
  std::unique_ptr<TVectorDrawing> Drawing;
};

// The Draw callback holds a reference to the drawing, so the result must not outlive it.
TVectorPicture PictureOf(const TVectorDrawing& drawing) {
  TVectorPicture picture;
  picture.Width = drawing.Width();
  picture.Height = drawing.Height();
  picture.AutoAlpha = drawing.AutoAlpha();
  picture.Draw = [&drawing](std::int32_t w, std::int32_t h, const TRect& rect, bool transparent) {
    return drawing.Draw(w, h, rect, transparent);
  };
  return picture;
}

// Settles tmAuto per candidate. An icon file's entry counts as carrying alpha, so it becomes
// tmAlpha; a raster without opacity becomes tmNone when lossy and tmKey otherwise.
TTransparencyMode ModeOf(const TCandidate& c, TTransparencyMode mode) {
  if (c.Raster == nullptr) return TransparencyFor(mode, true, false);
  return TransparencyFor(mode, c.Raster->PictureAlpha().Carries(), c.Raster->PictureLossy());
}

// The candidate at its own size, pixel for pixel.
TRgbaImage AsItIs(const TCandidate& c, TTransparencyMode mode) {
  // An unresolved tmAuto is fine here: EntryAsItIs changes pixels only for tmNone and tmKey, so
  // the entry keeps its alpha.
  if (c.Raster == nullptr) return EntryAsItIs(c.Image, mode);
  TPic2Icon& raster = const_cast<TPic2Icon&>(*c.Raster);
  return EntryAsItIs(PictureAsItIs(raster.Bitmap(), raster.PictureAlpha()), ModeOf(c, mode));
}

// The candidate stretched to the size, as any picture of a multi-size icon is.
TRgbaImage Stretched(const TCandidate& c, const TStretchSize& size, const TIconFormat& format) {
  TIconFormat one = format;
  one.Sizes = {size};
  // Resolved before MakeIconEntries sees it: that function's own tmAuto knows nothing of lossy
  // pictures and would key them.
  one.Transparency = ModeOf(c, format.Transparency);
  if (c.Raster != nullptr) {
    TPic2Icon& raster = const_cast<TPic2Icon&>(*c.Raster);
    return std::move(MakeIconEntries(raster.Bitmap(), raster.PictureAlpha(), one).front());
  }
  // MakeIconEntries takes a bitmap, so the entry is copied row by row into a 32-bit one, its alpha
  // travelling in the fourth byte.
  TBitmap picture;
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(c.Image.Width, c.Image.Height);
  for (std::int32_t y = 0; y < c.Image.Height; ++y)
    std::copy_n(reinterpret_cast<const std::uint8_t*>(c.Image.Pixels.data() + static_cast<std::size_t>(y) * c.Image.Width),
                4 * static_cast<std::size_t>(c.Image.Width), picture.ScanLine(y));
  TPictureAlpha alpha;
  alpha.Source = asFourthByte;
  return std::move(MakeIconEntries(picture, alpha, one).front());
}

bool WithinEntrySides(std::int64_t w, std::int64_t h) {
  return w >= 1 && h >= 1 && w <= kMaxIconEntrySide && h <= kMaxIconEntrySide;
}

}  // namespace

std::vector<TCombinedEntry> CombinedIconEntries(const std::vector<std::string>& files, const TIconRequest& request,
                                                std::size_t& failedAt) {
  const TIconFormat& format = request.Format;
  // Pictures load at their own size (the sizes compare with it) and with their opacity.
  TIconRequest load = request;
  load.ReducedJpegScale = false;
  // An empty size list stands for the classic single-image icon, so one size is put in for loading
  // only. The original format keeps its empty list, which selects the branch below.
  if (load.Format.Sizes.empty()) load.Format.Sizes = {{kMaxIconEntrySide, kMaxIconEntrySide}};

  std::vector<std::unique_ptr<TPic2Icon>> rasters;
  std::vector<TCandidate> candidates;
  std::vector<TDrawing> drawings;
  // In the order given, for entries without sizes: candidates and drawings by file.
  for (std::size_t i = 0; i < files.size(); ++i) {
    failedAt = i;
    const std::string& file = files[i];
    const TPictureKind kind = DetectPictureKind(file);
    TPic2Icon::CheckSupported(file, kind, true);
    const TPictureSource& source = *SourceOf(kind);
    if (source.MakesEntries()) {
      for (TRgbaImage& image : ReadIconFileImages(file)) {
        TCandidate c;
        c.File = i;
        c.Size = {image.Width, image.Height};
        c.Image = std::move(image);
        candidates.push_back(std::move(c));
      }
    } else if (source.DrawsEachEntry()) {
      drawings.push_back({i, source.OpenDrawing(file)});
    } else {
      // Held by pointer, so that c.Raster stays valid when the vector of rasters grows.
      auto raster = std::make_unique<TPic2Icon>(file);
      raster->SetIconRequest(load);
      raster->LoadPicture(kind);
      TCandidate c;
      c.File = i;
      c.Raster = raster.get();
      c.Size = {raster->Bitmap().Width(), raster->Bitmap().Height()};
      candidates.push_back(std::move(c));
      rasters.push_back(std::move(raster));
    }
  }

  std::vector<TCombinedEntry> entries;
  if (format.Sizes.empty()) {
    // One entry per picture at its own size, in the order given.
    std::vector<std::size_t> fileOf;
    const auto add = [&](std::size_t file, TRgbaImage image, const TStretchSize& source) {
      failedAt = file;
      for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k].Image.Width == image.Width && entries[k].Image.Height == image.Height)
          throw EInvalidOperation(FormatMessage(CoreStrings::SEntriesOfOneSize,
                                                {files[fileOf[k]], files[file], std::to_string(image.Width),
                                                 std::to_string(image.Height)}));
      entries.push_back({std::move(image), source});
      fileOf.push_back(file);
    };
    const auto tooLarge = [&](std::size_t file, std::int64_t w, std::int64_t h) {
      failedAt = file;
      throw EInvalidOperation(FormatMessage(CoreStrings::SEntrySideOutOfRange,
                                            {ExpandFileName(files[file]), std::to_string(w), std::to_string(h)}));
    };
    // Both lists are already sorted by file index, so one pass with two cursors restores the given
    // order. With an icon of two sizes, a vector picture and a raster, the candidates have files
    // 0, 0, 2 and the drawing has 1, which gives entries from 0, 0, 1, 2.
    std::size_t c = 0, d = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (; c < candidates.size() && candidates[c].File == i; ++c) {
        const TCandidate& cand = candidates[c];
        // Checked before AsItIs, whose own size check raises an error that names neither the file
        // nor its sides.
        if (!WithinEntrySides(cand.Size.Width, cand.Size.Height)) tooLarge(i, cand.Size.Width, cand.Size.Height);
        add(i, AsItIs(cand, format.Transparency), cand.Size);
      }
      for (; d < drawings.size() && drawings[d].File == i; ++d) {
        const TVectorDrawing& drawing = *drawings[d].Drawing;
        if (!WithinEntrySides(drawing.Width(), drawing.Height())) tooLarge(i, drawing.Width(), drawing.Height());
        TIconFormat one = format;
        // The entry has the drawing's own proportions, so either fit mode fills it without
        // padding.
        one.Sizes = {{drawing.Width(), drawing.Height()}};
        add(i, std::move(MakeVectorIconEntries(PictureOf(drawing), one).front()), one.Sizes.front());
      }
    }
    return entries;
  }

  for (const TStretchSize& size : format.Sizes) {
    // The first candidate of exactly this size from the chosen group; a null Raster marks an icon
    // file's entry. Rasters are asked first, so a raster given later still wins over an icon entry
    // of the same size.
    const auto exact = [&](bool fromIconFile) -> const TCandidate* {
      for (const TCandidate& c : candidates)
        if ((c.Raster == nullptr) == fromIconFile && c.Size.Width == size.Width && c.Size.Height == size.Height) return &c;
      return nullptr;
    };
    if (const TCandidate* c = exact(false)) {
      failedAt = c->File;
      entries.push_back({AsItIs(*c, format.Transparency), c->Size});
      continue;
    }
    if (const TCandidate* c = exact(true)) {
      failedAt = c->File;
      entries.push_back({AsItIs(*c, format.Transparency), c->Size});
      continue;
    }
    // The first drawing serves every size without an exact match, so the stretching below is
    // reached only when there are no drawings.
    if (!drawings.empty()) {
      failedAt = drawings.front().File;
      const TVectorDrawing& drawing = *drawings.front().Drawing;
      TIconFormat one = format;
      one.Sizes = {size};
      entries.push_back({std::move(MakeVectorIconEntries(PictureOf(drawing), one).front()),
                         {drawing.Width(), drawing.Height()}});
      continue;
    }
    const TCandidate* larger = nullptr;
    const TCandidate* largest = nullptr;
    // For 48 x 48 with candidates of 32, 64 and 256 square, larger ends at 64 and largest at 256,
    // and 64 is used. With only 32 and 40, larger stays null and 40 is stretched up. A 200 x 40
    // picture is not larger, its height being short, whatever its area. The strict comparisons
    // keep the earlier of equal areas.
    for (const TCandidate& c : candidates) {
      if (c.Size.Width >= size.Width && c.Size.Height >= size.Height && (larger == nullptr || c.Area() < larger->Area()))
        larger = &c;
      if (largest == nullptr || c.Area() > largest->Area()) largest = &c;
    }
    if (largest == nullptr) throw EInternalError("an icon of no pictures");
    const TCandidate& chosen = larger != nullptr ? *larger : *largest;
    failedAt = chosen.File;
    entries.push_back({Stretched(chosen, size, format), chosen.Size});
  }
  return entries;
}

}  // namespace morvane
