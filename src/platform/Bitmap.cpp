/*
 * Keeps a picture's pixels in shared, copy-on-write storage and converts them between packed
 * formats. Assigning a bitmap copies its fields and a reference to the pixels; ScanLine makes a
 * private copy before handing out a writable row, while ConstScanLine leaves the sharing alone.
 * Resizing and format changes go through NewImage for fresh storage, with a temporary bitmap
 * holding the old pixels until they are carried over. Colours travel between formats as 32-bit
 * words with blue in the lowest byte: ReadRaw and DecodeRaw unpack a pixel, EncodeBGRA and
 * FillSpan pack one.
 */
#include "Bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "Checked.h"
#include "Exceptions.h"
#include "LargeBlock.h"

namespace morvane {

namespace {

// Large pixel stores released by one picture are kept for the next: a batch loads one
// picture after another, and on these machines touching fresh memory costs more than
// decoding into memory already mapped. At most kPoolBytes are kept; a batch that works on
// several files at once shares the pool under its lock.
class TPixelPool {
public:
  // Blocks under 1 MiB bypass the pool both ways: Take allocates them afresh and Give lets them
  // go.
  static constexpr std::size_t kMinPooled = std::size_t{1} << 20;
  static constexpr std::size_t kPoolBytes = std::size_t{256} << 20;

  // Returns a block of at least size bytes and sets capacity to its real length, which must come
  // back with it to Give. A reused block still holds the last picture's bytes, so no caller may
  // count on zeros.
  TLargeBlock Take(std::size_t size, std::size_t& capacity) {
    if (size >= kMinPooled) {
      const std::lock_guard lock(FMutex);
      for (auto it = FFree.begin(); it != FFree.end(); ++it) {
        // The first block that fits wins, but one of more than about twice the request is passed
        // over, so that a small picture does not tie up a huge block. A request for 10 MiB takes a
        // free block of 16 MiB but skips one of 30 MiB, whose half is 15.
        if (it->Capacity >= size && it->Capacity / 2 <= size) {
          capacity = it->Capacity;
          // The data and capacity must be taken out before erase destroys the entry. FBytes drops
          // with it, because it has to stay the sum of the capacities in FFree.
          auto data = std::move(it->Data);
          FBytes -= it->Capacity;
          FFree.erase(it);
          return data;
        }
      }
    }
    // The lock has been released by now, so other threads need not wait for a fresh allocation.
    capacity = size;
    return AllocateLargeBlock(size);
  }

  void Give(TLargeBlock data, std::size_t capacity) {
    // Data is null when a store never got its memory. A block turned away here is freed as data
    // goes out of scope; one larger than the whole limit would otherwise empty the pool and still
    // not fit.
    if (!data || capacity < kMinPooled || capacity > kPoolBytes) return;
    const std::lock_guard lock(FMutex);
    // Blocks are appended, so the front is the oldest and goes first. With 120 and 80 MiB held and
    // 100 arriving, the sum of 300 is over 256: the 120 is dropped and the pool ends at 180.
    while (!FFree.empty() && FBytes + capacity > kPoolBytes) {
      FBytes -= FFree.front().Capacity;
      FFree.erase(FFree.begin());
    }
    FFree.push_back({std::move(data), capacity});
    FBytes += capacity;
  }

private:
  struct TEntry {
    TLargeBlock Data;
    std::size_t Capacity;
  };
  std::mutex FMutex;
  std::vector<TEntry> FFree;
  std::size_t FBytes = 0;
};

// A function-local static is built on first use, and the language guarantees that this happens
// once even if several threads arrive together.
TPixelPool& Pool() {
  static TPixelPool pool;
  return pool;
}

}  // namespace

// One pixel store, owned jointly through shared_ptr by the bitmaps that share it; when the last
// lets go, the destructor hands the block to the pool. Size is the image's byte count and bounds
// copies and clears. Capacity is the block's real length, often larger because the pool accepts
// near fits. Copying is barred, since a block has one owner to give it back.
struct TBitmap::TPixels {
  TLargeBlock Data;
  std::size_t Size = 0;
  std::size_t Capacity = 0;

  TPixels() = default;
  TPixels(const TPixels&) = delete;
  TPixels& operator=(const TPixels&) = delete;
  ~TPixels() { Pool().Give(std::move(Data), Capacity); }

  // Storage for size bytes (and for at least span bytes), contents undefined;
  // EOutOfResources when none can be had.
  void Allocate(std::size_t size, std::size_t span = 0) {
    try {
      Data = Pool().Take(std::max(size, span), Capacity);
    } catch (const std::bad_alloc&) {
      throw EOutOfResources(PlatformStrings::SInvalidImageSize);
    }
    // Size leaves out both the span and any surplus: a 3 MiB image with a span of 5 MiB gets a
    // block of at least 5 MiB, yet only 3 MiB are copied when it is unshared.
    Size = size;
  }
};

namespace {

using Lut = std::array<std::uint32_t, 256>;  // palette index -> B | G<<8 | R<<16

inline std::uint32_t PackBGRA(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 0) {
  return std::uint32_t{b} | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16) | (std::uint32_t{a} << 24);
}

// Building a palette table costs about as much as looking up this many pixels without
// one: a call for fewer pixels (a picture one pixel wide has a hundred million rows,
// read one at a time) looks each up directly, so its cost follows its pixels.
constexpr std::int32_t kLutFromPixels = 256;

// Rows of at most this many bytes have their padding cleared by clearing the whole
// image: a call a row would cost more than writing the row's few pixel bytes too.
constexpr std::size_t kClearWholeRows = 64;

// Indices beyond the palette read as black.
Lut MakeLut(const TPalette& palette) {
  Lut lut{};
  // Longer palettes are cut at 256, the reach of an 8-bit index.
  const std::size_t n = std::min<std::size_t>(palette.size(), 256);
  for (std::size_t i = 0; i < n; ++i)
    lut[i] = PackBGRA(palette[i].peBlue, palette[i].peGreen, palette[i].peRed);
  return lut;
}

// The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248 | 7
// = 255, where a plain shift would stop at 248, and 16 becomes 128 | 4 = 132.
inline std::uint8_t Expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
inline std::uint8_t Expand6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Finds the palette entry with the smallest squared distance in red, green and blue. A bestDist of
// -1 means nothing has been compared yet. Of equally near entries the lowest index wins, and an
// empty palette gives 0.
std::uint8_t NearestIndex(const TPalette& palette, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t best = 0;
  long bestDist = -1;
  const std::size_t n = std::min<std::size_t>(palette.size(), 256);
  for (std::size_t i = 0; i < n; ++i) {
    const long dr = long{palette[i].peRed} - r, dg = long{palette[i].peGreen} - g,
               db = long{palette[i].peBlue} - b;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = static_cast<std::uint8_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

// Raw stored value of a colour (BGRA packed) in a format.
std::uint32_t EncodeBGRA(TPixelFormat format, const TPalette& palette, std::uint32_t bgra) {
  const std::uint8_t b = bgra & 0xFF, g = (bgra >> 8) & 0xFF, r = (bgra >> 16) & 0xFF;
  switch (format) {
    case pf1bit:
    case pf4bit:
    case pf8bit:
      return NearestIndex(palette, r, g, b);
    case pf15bit:
      return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case pf16bit:
      // The low bits are dropped, so a round trip is not exact: red 200 is stored as 25 and
      // DecodeRaw returns it as 206.
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    default:
      // The fourth byte stays in the value; FillSpan ignores it for 24-bit rows and stores it for
      // 32-bit ones.
      return bgra;
  }
}

inline std::uint32_t ColorToBGRA(TColor c) { return PackBGRA(GetBValue(c), GetGValue(c), GetRValue(c)); }
inline TColor BGRAToColor(std::uint32_t v) {
  return RGBColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Stores a raw value into pixels [x0, x1) of a row.
void FillSpan(std::uint8_t* row, TPixelFormat format, std::int32_t x0, std::int32_t x1, std::uint32_t value) {
  switch (format) {
    case pf1bit:
      for (std::int32_t x = x0; x < x1; ++x) {
        // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under mask 0x80 >> 2 =
        // 0x20. The byte is read and written back so that its other seven pixels survive.
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = (value & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
      }
      break;
    case pf4bit:
      for (std::int32_t x = x0; x < x1; ++x) {
        std::uint8_t& byte = row[x >> 1];
        // Even pixels sit in the high half of the byte and odd ones in the low half; the other
        // half is kept.
        byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | (value & 0x0F))
                       : static_cast<std::uint8_t>((byte & 0x0F) | ((value & 0x0F) << 4));
      }
      break;
    case pf8bit:
      std::memset(row + x0, static_cast<int>(value & 0xFF), static_cast<std::size_t>(x1 - x0));
      break;
    case pf15bit:
    case pf16bit:
      for (std::int32_t x = x0; x < x1; ++x) {
        row[2 * x] = value & 0xFF;
        row[2 * x + 1] = (value >> 8) & 0xFF;
      }
      break;
    case pf24bit:
      for (std::int32_t x = x0; x < x1; ++x) {
        row[3 * x] = value & 0xFF;
        row[3 * x + 1] = (value >> 8) & 0xFF;
        row[3 * x + 2] = (value >> 16) & 0xFF;
      }
      break;
    default: {
      std::uint32_t* p = reinterpret_cast<std::uint32_t*>(row);
      std::fill(p + x0, p + x1, value);
      break;
    }
  }
}

// The counterpart of FillSpan: it returns the value FillSpan would store, a palette index for the
// indexed formats and colour bits for the rest. It checks no bounds, so x must lie within the row.
std::uint32_t ReadRaw(const std::uint8_t* row, TPixelFormat format, std::int32_t x) {
  switch (format) {
    case pf1bit: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case pf4bit: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case pf8bit: return row[x];
    case pf15bit:
    case pf16bit: return row[2 * x] | (std::uint32_t{row[2 * x + 1]} << 8);
    case pf24bit: return row[3 * x] | (std::uint32_t{row[3 * x + 1]} << 8) | (std::uint32_t{row[3 * x + 2]} << 16);
    default: {
      std::uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

// The table is consulted only for the indexed formats, so callers with 15-bit or 16-bit pixels may
// pass a blank one. Values of 24 and 32 bits are already in BGRA order and pass through, fourth
// byte included.
std::uint32_t DecodeRaw(TPixelFormat format, const Lut& lut, std::uint32_t raw) {
  switch (format) {
    case pf1bit:
    case pf4bit:
    case pf8bit: return lut[raw & 0xFF];
    case pf15bit: return PackBGRA(Expand5(raw & 31), Expand5((raw >> 5) & 31), Expand5((raw >> 10) & 31));
    case pf16bit: return PackBGRA(Expand5(raw & 31), Expand6((raw >> 5) & 63), Expand5((raw >> 11) & 31));
    default: return raw;
  }
}

bool IsIndexed(TPixelFormat f) { return f == pf1bit || f == pf4bit || f == pf8bit; }

}  // namespace

unsigned BitsPerPixelOf(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

// Formats above 8 bits get an empty palette.
TPalette DefaultPaletteFor(TPixelFormat format) {
  static const std::uint8_t vga[16][3] = {
      {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
      {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  TPalette p;
  switch (format) {
    case pf1bit:
      p = {{0, 0, 0, 0}, {255, 255, 255, 0}};
      break;
    case pf4bit:
      for (auto& c : vga) p.push_back({c[0], c[1], c[2], 0});
      break;
    case pf8bit:
      // Halftone palette: the 16 standard colours, a 6 x 6 x 6 colour cube and 24 grays.
      for (auto& c : vga) p.push_back({c[0], c[1], c[2], 0});
      // Six levels 51 apart run from 0 to 255. The entry for r, g, b lands at 16 + 36r + 6g + b,
      // so pure red (5, 0, 0) is index 196.
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b)
            p.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                         static_cast<std::uint8_t>(b * 51), 0});
      // The grays run from 13 to 243 in steps of 10 and bring the count to 16 + 216 + 24 = 256,
      // the full reach of an 8-bit index.
      for (int i = 1; i <= 24; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 10 + 3);
        p.push_back({v, v, v, 0});
      }
      break;
    default:
      break;
  }
  return p;
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

// Cheap whatever the picture's size, since the pixels are shared until one side asks for a
// writable row. The OnProgress handler is not taken over.
void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FPixelFormat = source.FPixelFormat;
  FPalette = source.FPalette;
  FRowBytes = source.FRowBytes;
  FPixels = source.FPixels;
  FTransparentColor = source.FTransparentColor;
  FTransparent = source.FTransparent;
}

// Drops only this bitmap's reference, so others sharing the pixels keep them. The transparency
// settings stay as they were.
void TBitmap::ReleaseImage() {
  FWidth = FHeight = 0;
  FRowBytes = 0;
  FPixels.reset();
  FPixelFormat = pfDevice;
  FPalette.clear();
}

bool TBitmap::SharesPixelsWith(const TBitmap& other) const {
  return FPixels != nullptr && FPixels == other.FPixels;
}

// Must run before any write to pixels that another bitmap may share. It replaces FPixels, so row
// pointers fetched earlier still point into the old store.
void TBitmap::Unshare() {
  if (FPixels && FPixels.use_count() > 1) {
    auto copy = std::make_shared<TPixels>();
    copy->Allocate(FPixels->Size);
    std::memcpy(copy->Data.get(), FPixels->Data.get(), FPixels->Size);
    FPixels = std::move(copy);
  }
}

// Replaces the image. A change of format brings in that format's default palette, while the same
// format keeps the current one. Without fillWhite the pixels themselves are undefined unless the
// padding step below happens to clear them, so the caller must write every one. workBytes can ask
// for a block larger than the image needs.
void TBitmap::NewImage(std::int32_t width, std::int32_t height, TPixelFormat format, bool fillWhite,
                       std::size_t workBytes) {
  if (width <= 0 || height <= 0) {
    // An empty bitmap still remembers the one side that was set.
    const bool keepPalette = format == FPixelFormat;
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    FRowBytes = 0;
    FPixels.reset();
    if (!keepPalette) FPalette = DefaultPaletteFor(format);
    FPixelFormat = format;
    return;
  }
  const unsigned bpp = BitsPerPixelOf(format);
  const std::uint64_t rowBytes = RowBytesFor(static_cast<std::uint32_t>(width), bpp);
  const auto total = CheckedMul(rowBytes, static_cast<std::uint64_t>(height));
  if (!total || *total > kMaxBitmapBytes || !WithinPixelCap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  // No field has been touched yet: if the size is refused above or the allocation throws here, the
  // bitmap keeps its old image intact.
  auto pixels = std::make_shared<TPixels>();
  pixels->Allocate(static_cast<std::size_t>(*total), workBytes);
  // The palette has to be in place before white is encoded below, because indexed formats search
  // it: in the default 8-bit palette white is index 15, in the 1-bit one it is index 1.
  if (format != FPixelFormat) FPalette = DefaultPaletteFor(format);
  FPixelFormat = format;
  FWidth = width;
  FHeight = height;
  FRowBytes = static_cast<std::size_t>(rowBytes);
  FPixels = std::move(pixels);
  if (fillWhite) {
    const std::uint32_t white = EncodeBGRA(format, FPalette, 0x00FFFFFF);
    std::uint8_t* first = FPixels->Data.get();
    // One row is built and then copied to the others. Clearing it first zeroes the padding, and
    // also the spare bits of a last byte that FillSpan only partly writes.
    std::memset(first, 0, FRowBytes);
    FillSpan(first, format, 0, width, white);
    for (std::int32_t y = 1; y < height; ++y) std::memcpy(first + FRowBytes * y, first, FRowBytes);
  } else {
    // The bytes after each row's last pixel are written as zeros, so that a file saved
    // from the bitmap is the same every time whatever storage it was given.
    // Rows of a few words are cleared whole in one go rather than one call a row.
    const std::size_t used = (static_cast<std::size_t>(width) * bpp + 7) / 8;
    // The pixel bytes are rounded up: 10 pixels of 1 bit use (10 + 7) / 8 = 2. If they fill the
    // row exactly, there is no padding and neither branch runs.
    if (used < FRowBytes && FRowBytes <= kClearWholeRows)
      std::memset(FPixels->Data.get(), 0, FPixels->Size);
    else if (used < FRowBytes)
      for (std::int32_t y = 0; y < height; ++y) std::memset(FPixels->Data.get() + FRowBytes * y + used, 0, FRowBytes - used);
  }
}

// Keeps the part common to both sizes, anchored at the top left, and leaves the added area white,
// or the nearest palette entry to it. Negative sides count as 0.
void TBitmap::Reallocate(std::int32_t width, std::int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  // Keep the old image alive while the new one is filled.
  TBitmap old;
  old.Assign(*this);
  const TPalette palette = FPalette;
  NewImage(width, height, FPixelFormat, true);
  FPalette = palette;
  if (Empty() || old.Empty()) return;
  const std::int32_t w = std::min(width, old.FWidth), h = std::min(height, old.FHeight);
  const unsigned bpp = BitsPerPixel();
  // Rounded down to whole bytes, leaving the rest to the pixel loop. With w = 5 at 4 bits, 20 / 8
  // = 2 bytes carry pixels 0 to 3 and the loop starts at x = 4. It never runs from 8 bits up.
  const std::size_t fullBytes = static_cast<std::size_t>(w) * bpp / 8;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = old.ConstScanLine(y);
    std::uint8_t* dst = FPixels->Data.get() + FRowBytes * y;
    std::memcpy(dst, src, fullBytes);
    // Sub-byte formats: the last partial byte takes the old bits of the copied pixels.
    for (std::int32_t x = static_cast<std::int32_t>(fullBytes * 8 / bpp); x < w; ++x)
      FillSpan(dst, FPixelFormat, x, x + 1, ReadRaw(src, FPixelFormat, x));
  }
}

void TBitmap::SetWidth(std::int32_t width) { Reallocate(width, FHeight); }
void TBitmap::SetHeight(std::int32_t height) { Reallocate(FWidth, height); }
void TBitmap::SetSize(std::int32_t width, std::int32_t height) { Reallocate(width, height); }

// Converts row by row through BGRA. Going to an indexed format maps each colour to the nearest
// entry of the default palette, so detail may be lost.
void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == FPixelFormat) return;
  if (Empty()) {
    FPixelFormat = format;
    FPalette = DefaultPaletteFor(format);
    return;
  }
  TBitmap old;
  old.Assign(*this);
  NewImage(FWidth, FHeight, format, false);
  FPalette = DefaultPaletteFor(format);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(FWidth) * 4);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    RowToBGRA(old, y, row.data());
    // The new store holds undefined bytes, and packed formats change only their own bits of a
    // byte, so without this the spare bits at the end of a row would keep leftovers.
    std::memset(FPixels->Data.get() + FRowBytes * y, 0, FRowBytes);
    RowFromBGRA(*this, y, row.data());
  }
}

void TBitmap::SetPalette(TPalette palette) { FPalette = std::move(palette); }

// Gives a writable row and first makes the pixels this bitmap's own. Fetch the pointer again after
// assigning the bitmap to another, because the old one would then write into storage both share.
std::uint8_t* TBitmap::ScanLine(std::int32_t y) {
  if (y < 0 || y >= FHeight || !FPixels)
    throw EInternalError(PlatformStrings::SScanLineOutOfRange);
  Unshare();
  return FPixels->Data.get() + FRowBytes * static_cast<std::size_t>(y);
}

// Never copies, so it is the one to use for reading; ScanLine on a shared bitmap would duplicate
// the whole image.
const std::uint8_t* TBitmap::ConstScanLine(std::int32_t y) const {
  if (y < 0 || y >= FHeight || !FPixels)
    throw EInternalError(PlatformStrings::SScanLineOutOfRange);
  return FPixels->Data.get() + FRowBytes * static_cast<std::size_t>(y);
}

void TBitmap::FillRect(const TRect& r, TColor color) {
  // Right and Bottom are exclusive, and the rectangle is clipped to the image. In a bitmap 10
  // wide, Left = -2 and Right = 4 fill columns 0 to 3.
  const std::int32_t x0 = std::max(r.Left, 0), x1 = std::min(r.Right, FWidth);
  const std::int32_t y0 = std::max(r.Top, 0), y1 = std::min(r.Bottom, FHeight);
  if (x0 >= x1 || y0 >= y1) return;
  // Encoded once for the whole rectangle, since for indexed formats this searches the palette.
  const std::uint32_t value = EncodeBGRA(FPixelFormat, FPalette, ColorToBGRA(color));
  for (std::int32_t y = y0; y < y1; ++y) FillSpan(ScanLine(y), FPixelFormat, x0, x1, value);
}

// Outside the image the answer is clNone, whereas an index beyond the palette gives clBlack, so
// callers can tell the two apart.
TColor TBitmap::Pixel(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clNone;
  const std::uint32_t raw = ReadRaw(ConstScanLine(y), FPixelFormat, x);
  if (IsIndexed(FPixelFormat)) {
    const std::size_t i = raw & 0xFF;
    if (i >= FPalette.size()) return clBlack;
    return RGBColor(FPalette[i].peRed, FPalette[i].peGreen, FPalette[i].peBlue);
  }
  static const Lut none{};
  return BGRAToColor(DecodeRaw(FPixelFormat, none, raw));
}

void TBitmap::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  FillSpan(ScanLine(y), FPixelFormat, x, x + 1, EncodeBGRA(FPixelFormat, FPalette, ColorToBGRA(color)));
}

// A colour that was set wins, with clNone standing for not set. Otherwise a 1-bit bitmap answers
// white, even when empty, and other formats answer their bottom left pixel.
TColor TBitmap::TransparentColor() const {
  if (FTransparentColor != clNone) return FTransparentColor;
  if (FPixelFormat == pf1bit) return clWhite;
  if (Empty()) return clNone;
  return Pixel(0, FHeight - 1);
}

void TBitmap::SizeAndDraw(const TBitmap& picture) {
  // Only whole 32-bit pixels are sure to be written in full by the drawing.
  if (picture.Empty() || BitsPerPixel() != 32) {
    SetHeight(picture.FHeight);
    SetWidth(picture.FWidth);
    Draw(0, 0, picture);
    return;
  }
  // The white fill can be skipped because the sizes match, so the drawing at 0, 0 overwrites every
  // pixel.
  NewImage(picture.FWidth, picture.FHeight, FPixelFormat, false);
  Draw(0, 0, picture);
}

// Copies the picture with its top left corner at x, y, converting to this bitmap's format and
// palette. Parts that fall outside are clipped, and this bitmap keeps its size.
void TBitmap::Draw(std::int32_t x, std::int32_t y, const TBitmap& picture) {
  if (picture.Empty() || Empty()) return;
  // The visible part in the picture's own coordinates. With x = -3 the first column is 3; with x =
  // 5 in a bitmap 10 wide, a picture 8 wide ends at min(8, 10 - 5) = 5. The far edges use 64 bits
  // because the subtraction could overflow 32.
  const std::int32_t sx0 = std::max(0, -x), sy0 = std::max(0, -y);
  const std::int64_t sx1 = std::min<std::int64_t>(picture.FWidth, std::int64_t{FWidth} - x);
  const std::int64_t sy1 = std::min<std::int64_t>(picture.FHeight, std::int64_t{FHeight} - y);
  if (sx0 >= sx1 || sy0 >= sy1) return;
  const auto w = static_cast<std::int32_t>(sx1 - sx0);
  // Bytes can be copied directly only if they mean the same on both sides, hence equal palettes
  // for indexed formats. Below 8 bits a pixel may start inside a byte, so those always take the
  // slow path.
  const bool sameLayout = picture.FPixelFormat == FPixelFormat && BitsPerPixel() >= 8 &&
                          (!IsIndexed(FPixelFormat) || picture.FPalette == FPalette);
  const std::size_t bytesPerPixel = BitsPerPixel() / 8;
  std::vector<std::uint8_t> row;
  if (!sameLayout) row.resize(static_cast<std::size_t>(picture.FWidth) * 4);
  const bool indexed = IsIndexed(FPixelFormat);
  // Remembers the last colour encoded, as runs of one colour are common and each palette search is
  // costly. The starting value cannot match, because v has its top byte cleared before the
  // comparison.
  std::uint32_t lastIn = 0xFFFFFFFF, lastOut = 0;
  for (std::int32_t sy = sy0; sy < sy1; ++sy) {
    std::uint8_t* dst = ScanLine(sy + y);
    if (sameLayout) {
      std::memcpy(dst + (sx0 + x) * bytesPerPixel, picture.ConstScanLine(sy) + sx0 * bytesPerPixel,
                  static_cast<std::size_t>(w) * bytesPerPixel);
      continue;
    }
    RowToBGRA(picture, sy, row.data());
    const std::uint32_t* in = reinterpret_cast<const std::uint32_t*>(row.data());
    for (std::int32_t i = 0; i < w; ++i) {
      std::uint32_t v = in[sx0 + i];
      // The three 32-bit formats keep the picture's fourth byte; the others have no room for it.
      if (FPixelFormat != pf32bit && FPixelFormat != pfDevice && FPixelFormat != pfCustom) {
        v &= 0x00FFFFFF;
        if (indexed) {
          if (v != lastIn) {
            lastIn = v;
            lastOut = EncodeBGRA(FPixelFormat, FPalette, v);
          }
          v = lastOut;
        } else {
          v = EncodeBGRA(FPixelFormat, FPalette, v);
        }
      }
      FillSpan(dst, FPixelFormat, sx0 + x + i, sx0 + x + i + 1, v);
    }
  }
}

void TBitmap::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead);
  LoadFromStream(stream);
}

void TBitmap::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
  stream.Close();
}

void TBitmap::Progress(TBitmap* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                       const TRect& r, const std::string& msg) {
  if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}

void RowToBGRA(const TBitmap& bitmap, std::int32_t y, std::uint8_t* out) {
  RowToBGRA(bitmap, y, out, 0, bitmap.Width());
}

void RowFromBGRA(TBitmap& bitmap, std::int32_t y, const std::uint8_t* in) {
  RowFromBGRA(bitmap, y, in, 0, bitmap.Width());
}

void RowToBGRA(const TBitmap& bitmap, std::int32_t y, std::uint8_t* out, std::int32_t x0, std::int32_t count) {
  RowsToBGRA(bitmap, y, 1, out, x0, count);
}

// Writes count pixels from column x0 of each row as 4-byte BGRA, so out needs rows x count x 4
// bytes. Rows are checked, but the caller must keep x0 and x0 + count within the width.
void RowsToBGRA(const TBitmap& bitmap, std::int32_t y, std::int32_t rows, std::uint8_t* out, std::int32_t x0,
                std::int32_t count) {
  if (rows <= 0) return;
  // Both ends are checked; the rows in between lie one after another.
  const std::uint8_t* const first = bitmap.ConstScanLine(y);
  const std::int64_t last = std::int64_t{y} + rows - 1;
  // Called only for its range check. A last row past the end is replaced by Height(), which is
  // itself out of range, so it throws before anything is written and never wraps in the cast to 32
  // bits.
  bitmap.ConstScanLine(last < bitmap.Height() ? static_cast<std::int32_t>(last) : bitmap.Height());
  const std::size_t stride = bitmap.RowBytes();
  const TPixelFormat format = bitmap.PixelFormat();
  const std::int32_t x1 = x0 + count;
  std::uint32_t* o = reinterpret_cast<std::uint32_t*>(out);
  // Calls convert(row, its pixels in out) for every row.
  const auto eachRow = [&](auto&& convert) {
    const std::uint8_t* row = first;
    // The source advances by the full row with its padding and the output by count alone, so the
    // converted rows lie tightly packed.
    for (std::int32_t r = 0; r < rows; ++r, row += stride, o += count) convert(row, o);
  };
  switch (format) {
    case pf1bit:
    case pf4bit:
    case pf8bit: {
      const TPalette& palette = bitmap.Palette();
      // Multiplied in 64 bits, since rows times count can exceed 32. One row of 100 pixels takes
      // the direct path; ten such rows, 1000 pixels, build the table.
      if (std::int64_t{rows} * count < kLutFromPixels) {
        // Too few pixels to repay the table: each one looks its colour up directly.
        eachRow([&](const std::uint8_t* row, std::uint32_t* to) {
          for (std::int32_t x = x0; x < x1; ++x) {
            const std::uint32_t i = ReadRaw(row, format, x);
            to[x - x0] = i < palette.size() ? PackBGRA(palette[i].peBlue, palette[i].peGreen, palette[i].peRed) : 0;
          }
        });
        break;
      }
      const Lut lut = MakeLut(palette);
      if (format == pf8bit) {
        eachRow([&](const std::uint8_t* row, std::uint32_t* to) {
          for (std::int32_t x = x0; x < x1; ++x) to[x - x0] = lut[row[x]];
        });
      } else {
        eachRow([&](const std::uint8_t* row, std::uint32_t* to) {
          for (std::int32_t x = x0; x < x1; ++x) to[x - x0] = lut[ReadRaw(row, format, x)];
        });
      }
      break;
    }
    case pf24bit:
      eachRow([&](const std::uint8_t* row, std::uint32_t* to) {
        for (std::int32_t x = x0; x < x1; ++x) to[x - x0] = PackBGRA(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
      });
      break;
    case pf15bit:
    case pf16bit: {
      static const Lut none{};
      eachRow([&](const std::uint8_t* row, std::uint32_t* to) {
        for (std::int32_t x = x0; x < x1; ++x) to[x - x0] = DecodeRaw(format, none, ReadRaw(row, format, x));
      });
      break;
    }
    default:
      eachRow([&](const std::uint8_t* row, std::uint32_t* to) {
        // The fourth byte is passed on as stored, whereas the other formats yield 0 there.
        std::memcpy(to, row + std::size_t(x0) * 4, static_cast<std::size_t>(count) * 4);
      });
      break;
  }
}

// The reverse of RowToBGRA for one row. Fetching it through ScanLine checks y and unshares the
// pixels; as there, the caller keeps the columns within the width.
void RowFromBGRA(TBitmap& bitmap, std::int32_t y, const std::uint8_t* in, std::int32_t x0, std::int32_t count) {
  std::uint8_t* row = bitmap.ScanLine(y);
  const std::int32_t x1 = x0 + count;
  const std::uint32_t* p = reinterpret_cast<const std::uint32_t*>(in);
  const TPixelFormat f = bitmap.PixelFormat();
  switch (f) {
    case pf24bit:
      for (std::int32_t x = x0; x < x1; ++x) {
        row[3 * x] = p[x - x0] & 0xFF;
        row[3 * x + 1] = (p[x - x0] >> 8) & 0xFF;
        row[3 * x + 2] = (p[x - x0] >> 16) & 0xFF;
      }
      break;
    case pfDevice:
    case pf32bit:
    case pfCustom:
      std::memcpy(row + std::size_t(x0) * 4, in, static_cast<std::size_t>(count) * 4);
      break;
    default: {
      // The same one-colour memory as in Draw, but it starts afresh with each row.
      std::uint32_t lastIn = 0xFFFFFFFF, lastOut = 0;
      for (std::int32_t x = x0; x < x1; ++x) {
        // The fourth byte is masked off so that pixels differing only there count as one colour,
        // and so that the starting lastIn can never match.
        const std::uint32_t v = p[x - x0] & 0x00FFFFFF;
        if (v != lastIn) {
          lastIn = v;
          lastOut = EncodeBGRA(f, bitmap.Palette(), v);
        }
        FillSpan(row, f, x, x + 1, lastOut);
      }
      break;
    }
  }
}

}  // namespace morvane
