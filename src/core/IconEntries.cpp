#include "IconEntries.h"

#include <algorithm>
#include <csetjmp>
#include <new>

#include <png.h>

#include "Checked.h"
#include "Exceptions.h"
#include "ByteOrder.h"

namespace morvane {

namespace {

// The rectangle the picture takes inside an entry.
struct TPlacement {
  std::int32_t Left = 0, Top = 0;
  TStretchSize Size;
};

TPlacement Place(const TStretchSize& entry, std::int64_t pictureWidth, std::int64_t pictureHeight, TFitMode fit) {
  TPlacement p;
  p.Size = entry;
  if (fit != fmPad || pictureWidth <= 0 || pictureHeight <= 0) return p;
  const std::int64_t w = entry.Width, h = entry.Height;
  if (pictureWidth * h >= pictureHeight * w) {
    // As wide as the entry; the height in proportion, rounded, at least one row.
    p.Size.Height = static_cast<std::int32_t>(std::clamp<std::int64_t>((pictureHeight * w * 2 + pictureWidth) / (2 * pictureWidth), 1, h));
  } else {
    p.Size.Width = static_cast<std::int32_t>(std::clamp<std::int64_t>((pictureWidth * h * 2 + pictureHeight) / (2 * pictureHeight), 1, w));
  }
  p.Left = (entry.Width - p.Size.Width) / 2;
  p.Top = (entry.Height - p.Size.Height) / 2;
  return p;
}

// Every pixel of the picture's bottom-left colour becomes transparent; the rest opaque.
void ApplyKey(TRgbaImage& image) {
  const std::uint32_t key = image.At(0, image.Height - 1) & 0x00FFFFFF;
  for (std::uint32_t& px : image.Pixels) px = (px & 0x00FFFFFF) == key ? 0 : px | 0xFF000000u;
}

void CheckEntrySize(const TStretchSize& entry) {
  if (entry.Width < 1 || entry.Height < 1 || entry.Width > kMaxIconEntrySide || entry.Height > kMaxIconEntrySide)
    throw EInvalidOperation(PlatformStrings::SInvalidImageSize);
}

// The scaled picture placed in its entry; the rest of the entry transparent.
TRgbaImage PadInto(TRgbaImage part, const TStretchSize& size, const TPlacement& p) {
  if (p.Size.Width == size.Width && p.Size.Height == size.Height) return part;
  TRgbaImage entry;
  entry.Width = size.Width;
  entry.Height = size.Height;
  entry.Pixels.assign(static_cast<std::size_t>(entry.Width) * static_cast<std::size_t>(entry.Height), 0);
  for (std::int32_t y = 0; y < part.Height; ++y)
    std::copy_n(part.Pixels.begin() + static_cast<std::ptrdiff_t>(y) * part.Width, part.Width,
                entry.Pixels.begin() + static_cast<std::ptrdiff_t>(y + p.Top) * entry.Width + p.Left);
  return entry;
}

std::uint32_t MaskRowBytes(std::int32_t width) {
  return static_cast<std::uint32_t>(RowBytesFor(static_cast<std::uint32_t>(width), 1));
}

// A 32-bit bitmap entry: header (height doubled), colour rows with alpha bottom first,
// then the mask rows (1 where alpha is 0) bottom first.
std::vector<std::uint8_t> BitmapEntry(const TRgbaImage& image) {
  const auto w = static_cast<std::uint32_t>(image.Width), h = static_cast<std::uint32_t>(image.Height);
  const std::uint32_t maskRow = MaskRowBytes(image.Width);
  std::vector<std::uint8_t> out;
  out.reserve(40 + std::size_t{h} * (4 * w + maskRow));
  Put32(out, 40);
  Put32(out, w);
  Put32(out, 2 * h);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);
  Put32(out, 4 * w * h);
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (std::uint32_t r = h; r-- > 0;)
    for (std::uint32_t x = 0; x < w; ++x) Put32(out, image.Pixels[std::size_t{r} * w + x]);
  for (std::uint32_t r = h; r-- > 0;) {
    const std::size_t start = out.size();
    out.resize(start + maskRow, 0);
    for (std::uint32_t x = 0; x < w; ++x)
      if ((image.Pixels[std::size_t{r} * w + x] >> 24) == 0) out[start + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  }
  return out;
}

// libpng reports errors by a long jump; it lands in WritePng, whose frame holds nothing
// that needs destroying. The output grows in the write callback; a failed allocation
// there becomes a libpng error after the C++ exception is done with.
struct TPngSink {
  std::vector<std::uint8_t>* Out;
  bool OutOfMemory = false;
};

void WriteData(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  try {
    sink->Out->insert(sink->Out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    sink->OutOfMemory = true;
  }
  if (sink->OutOfMemory) png_error(png, "out of memory");
}

void FlushData(png_structp) {}

bool WritePng(png_structp png, png_infop info, const TRgbaImage& image, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);  // the pixels are stored blue first
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TRgbaImage& image) {
  std::vector<std::uint8_t> out;
  TPngSink sink{&out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  struct TRelease {
    png_structp* Png;
    png_infop* Info;
    ~TRelease() { png_destroy_write_struct(Png, Info); }
  } release{&png, &info};
  if (info == nullptr) throw std::bad_alloc();
  png_set_write_fn(png, &sink, &WriteData, &FlushData);
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.Height));
  auto* base = reinterpret_cast<png_bytep>(const_cast<std::uint32_t*>(image.Pixels.data()));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * 4 * static_cast<std::size_t>(image.Width);
  if (!WritePng(png, info, image, rows.data())) {
    if (sink.OutOfMemory) throw std::bad_alloc();
    // Our own pixels at a size the entry check passed: libpng has no reason to refuse them.
    throw EInternalError(PlatformStrings::SInvalidIcon);
  }
  return out;
}

std::vector<TRgbaImage> MakeIconEntries(const TBitmap& picture, const TPictureAlpha& alpha,
                                        const TIconFormat& format) {
  TTransparencyMode mode = format.Transparency;
  if (mode == tmAuto) mode = alpha.Carries() ? tmAlpha : tmKey;
  static const TPictureAlpha kOpaque;
  const TPictureAlpha& used = mode == tmAlpha ? alpha : kOpaque;

  std::vector<TPlacement> placements;
  std::vector<TStretchSize> sizes;
  for (const TStretchSize& entry : format.Sizes) {
    CheckEntrySize(entry);
    placements.push_back(Place(entry, picture.Width(), picture.Height(), format.Fit));
    sizes.push_back(placements.back().Size);
  }
  std::vector<TRgbaImage> scaled = StretchRgba(picture, used, sizes);

  std::vector<TRgbaImage> entries(format.Sizes.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    TRgbaImage& part = scaled[k];
    if (picture.Empty())  // nothing to stretch: white, as a fresh bitmap is
      std::fill(part.Pixels.begin(), part.Pixels.end(), 0xFFFFFFFFu);
    if (mode == tmKey) ApplyKey(part);
    entries[k] = PadInto(std::move(part), format.Sizes[k], placements[k]);
  }
  return entries;
}

std::vector<TRgbaImage> MakeVectorIconEntries(const TVectorPicture& picture, const TIconFormat& format) {
  TTransparencyMode mode = format.Transparency;
  if (mode == tmAuto) mode = picture.AutoAlpha ? tmAlpha : tmKey;
  std::vector<TRgbaImage> entries;
  for (const TStretchSize& entry : format.Sizes) {
    CheckEntrySize(entry);
    const TPlacement p = Place(entry, picture.Width, picture.Height, format.Fit);
    if (mode == tmAlpha) {
      // Drawn straight into the entry: the padding is what the picture leaves unpainted.
      const TRect rect{p.Left, p.Top, p.Left + p.Size.Width, p.Top + p.Size.Height};
      entries.push_back(picture.Draw(entry.Width, entry.Height, rect, true));
      continue;
    }
    TRgbaImage part = picture.Draw(p.Size.Width, p.Size.Height, TRect{0, 0, p.Size.Width, p.Size.Height}, false);
    if (mode == tmKey) ApplyKey(part);
    entries.push_back(PadInto(std::move(part), entry, p));
  }
  return entries;
}

std::vector<std::uint8_t> IconFileOf(const std::vector<TRgbaImage>& entries, std::int32_t pngFrom) {
  std::vector<std::vector<std::uint8_t>> data(entries.size());
  std::vector<bool> png(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    png[k] = entries[k].Width >= pngFrom || entries[k].Height >= pngFrom;
    data[k] = png[k] ? EncodePng(entries[k]) : BitmapEntry(entries[k]);
  }
  // Offsets: PNG entries' data first, bitmap entries' after them.
  std::vector<std::uint32_t> offsets(entries.size());
  std::uint64_t offset = 6 + 16 * std::uint64_t{entries.size()};
  for (bool pngPass : {true, false})
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (png[k] == pngPass) {
        offsets[k] = static_cast<std::uint32_t>(offset);
        offset += data[k].size();
      }
  if (offset > 0xFFFFFFFFu) throw EOutOfResources(PlatformStrings::SInvalidImageSize);

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(offset));
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    out.push_back(static_cast<std::uint8_t>(entries[k].Width & 0xFF));  // 256 is stored as 0
    out.push_back(static_cast<std::uint8_t>(entries[k].Height & 0xFF));
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    Put16(out, 1);     // planes
    Put16(out, 32);    // bits per pixel
    Put32(out, static_cast<std::uint32_t>(data[k].size()));
    Put32(out, offsets[k]);
  }
  for (bool pngPass : {true, false})
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (png[k] == pngPass) out.insert(out.end(), data[k].begin(), data[k].end());
  return out;
}

}  // namespace morvane
