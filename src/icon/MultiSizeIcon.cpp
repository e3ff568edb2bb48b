#include "MultiSizeIcon.h"

#include <csetjmp>
#include <new>

#include <png.h>

#include "ByteOrder.h"
#include "Checked.h"
#include "Exceptions.h"

namespace morvane {

namespace {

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

bool WritePng(png_structp png, png_infop info, const TRgbaImage& image, png_bytep* rows, bool quick) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (quick) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);  // the pixels are stored blue first
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TRgbaImage& image, bool quick) {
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
  if (!WritePng(png, info, image, rows.data(), quick)) {
    if (sink.OutOfMemory) throw std::bad_alloc();
    // Our own pixels at a size the entry check passed: libpng has no reason to refuse them.
    throw EInternalError(PlatformStrings::SInvalidIcon);
  }
  return out;
}

namespace {

// An icon (no hot spots) or a cursor file of the entries.
std::vector<std::uint8_t> FileOf(const std::vector<TRgbaImage>& entries, std::int32_t pngFrom,
                                 const std::vector<THotSpot>* hotSpots) {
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
  Put16(out, hotSpots == nullptr ? 1 : 2);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    out.push_back(static_cast<std::uint8_t>(entries[k].Width & 0xFF));  // 256 is stored as 0
    out.push_back(static_cast<std::uint8_t>(entries[k].Height & 0xFF));
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    if (hotSpots == nullptr) {
      Put16(out, 1);   // planes
      Put16(out, 32);  // bits per pixel
    } else {
      Put16(out, (*hotSpots)[k].X);
      Put16(out, (*hotSpots)[k].Y);
    }
    Put32(out, static_cast<std::uint32_t>(data[k].size()));
    Put32(out, offsets[k]);
  }
  for (bool pngPass : {true, false})
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (png[k] == pngPass) out.insert(out.end(), data[k].begin(), data[k].end());
  return out;
}

}  // namespace

std::vector<std::uint8_t> IconFileOf(const std::vector<TRgbaImage>& entries, std::int32_t pngFrom) {
  return FileOf(entries, pngFrom, nullptr);
}

std::vector<std::uint8_t> CursorFileOf(const std::vector<TRgbaImage>& entries, std::int32_t pngFrom,
                                       const std::vector<THotSpot>& hotSpots) {
  if (hotSpots.size() != entries.size()) throw EInternalError("a cursor wants one hot spot per entry");
  return FileOf(entries, pngFrom, &hotSpots);
}

}  // namespace morvane
