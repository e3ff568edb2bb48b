#include "IconFileReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ByteOrder.h"
#include "Checked.h"
#include "Exceptions.h"
#include "IconStrings.h"

namespace morvane {

namespace {

constexpr std::size_t kDirectoryHeaderBytes = 6;
constexpr std::size_t kDirectoryEntryBytes = 16;
// The bitmap header an entry starts with (BITMAPINFOHEADER); later versions only add
// fields after it. The 12-byte header of OS/2 bitmaps has never been an icon's.
constexpr std::uint32_t kBitmapHeaderBytes = 40;
// Signature, then the IHDR chunk's length, type and 13 bytes of data.
constexpr std::size_t kPngHeaderBytes = 8 + 8 + 13;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::string Num(std::uint64_t v) { return std::to_string(v); }
std::string Num(std::int64_t v) { return std::to_string(v); }

bool IsPng(std::span<const std::uint8_t> data) {
  return data.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin());
}

}  // namespace

TIconFileReader::TIconFileReader(std::span<const std::uint8_t> file) : FFile(file) { ReadDirectory(); }

TIconFileReader::TIconFileReader(std::span<const std::uint8_t> file, TLenient) : FFile(file), FLenient(true) {
  ReadDirectory();
}

bool TIconFileReader::LooksLikeIconFile(std::span<const std::uint8_t> head) {
  if (head.size() < kDirectoryHeaderBytes) return false;
  const std::uint16_t type = ReadLE16(head.data() + 2);
  return ReadLE16(head.data()) == 0 && (type == itIcon || type == itCursor) && ReadLE16(head.data() + 4) > 0;
}

void TIconFileReader::Refuse(const char* reason, std::initializer_list<std::string> args) const {
  throw EInvalidGraphic(FormatMessage(FType == itCursor ? IconStrings::SInvalidCursorFile : IconStrings::SInvalidIconFile,
                                      {FormatMessage(reason, args)}));
}

void TIconFileReader::ReadDirectory() {
  const std::uint8_t* p = FFile.data();
  if (FFile.size() < kDirectoryHeaderBytes || ReadLE16(p) != 0) throw EInvalidGraphic(IconStrings::SNotIconFile);
  const std::uint16_t type = ReadLE16(p + 2);
  if (type != itIcon && type != itCursor) throw EInvalidGraphic(IconStrings::SNotIconFile);
  FType = static_cast<TIconFileType>(type);
  std::size_t count = ReadLE16(p + 4);
  if (count == 0) Refuse(IconStrings::SNoImages, {});
  // The count is checked against the room the file has before anything is allocated.
  const std::size_t room = (FFile.size() - kDirectoryHeaderBytes) / kDirectoryEntryBytes;
  if (count > room) {
    if (!FLenient || room == 0) Refuse(IconStrings::SDirectoryTruncated, {Num(std::uint64_t{count}), Num(std::uint64_t{room})});
    FDirectoryProblem = FormatMessage(IconStrings::SDirectoryTruncated, {Num(std::uint64_t{count}), Num(std::uint64_t{room})});
    count = room;
  }
  const std::uint64_t directoryEnd = kDirectoryHeaderBytes + kDirectoryEntryBytes * count;

  FEntries.resize(count);
  FLayouts.resize(count);
  FProblems.resize(count);
  // Lenient reading keeps the reason of an entry that does not hold and goes on.
  const auto entryStep = [this](std::size_t k, auto&& step) {
    if (!FLenient) return step();
    try {
      step();
    } catch (const EInvalidGraphic& e) {
      FProblems[k] = e.what();
    }
  };
  for (std::size_t k = 0; k < count; ++k) entryStep(k, [&] {
    const std::uint8_t* d = p + kDirectoryHeaderBytes + kDirectoryEntryBytes * k;
    TIconEntry& e = FEntries[k];
    e.Width = d[0] == 0 ? 256 : d[0];
    e.Height = d[1] == 0 ? 256 : d[1];
    e.ColorCount = d[2];
    if (FType == itIcon) {
      e.Planes = ReadLE16(d + 4);
      e.BitCount = ReadLE16(d + 6);
    } else {
      e.HotSpotX = ReadLE16(d + 4);
      e.HotSpotY = ReadLE16(d + 6);
    }
    e.BytesInRes = ReadLE32(d + 8);
    e.ImageOffset = ReadLE32(d + 12);
    if (e.ImageOffset < directoryEnd) Refuse(IconStrings::SImageInDirectory, {Num(std::uint64_t{k + 1}), Num(std::uint64_t{e.ImageOffset})});
    if (std::uint64_t{e.ImageOffset} + e.BytesInRes > FFile.size())
      Refuse(IconStrings::SImageOutsideFile, {Num(std::uint64_t{k + 1}), Num(std::uint64_t{e.BytesInRes}),
                                              Num(std::uint64_t{e.ImageOffset}), Num(std::uint64_t{FFile.size()})});
    e.Data = FFile.subspan(e.ImageOffset, e.BytesInRes);
  });

  // No two entries share bytes (an empty entry still takes its first byte), so every
  // entry's pixels come from bytes of its own and a file decodes to at most a fixed
  // multiple of its size.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < count; ++k)
    if (FProblems[k].empty()) order.push_back(k);
  count = order.size();
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return FEntries[a].ImageOffset != FEntries[b].ImageOffset ? FEntries[a].ImageOffset < FEntries[b].ImageOffset : a < b;
  });
  for (std::size_t i = 0; i + 1 < count && !FLenient; ++i) {
    const TIconEntry& a = FEntries[order[i]];
    if (std::uint64_t{a.ImageOffset} + std::max<std::uint32_t>(a.BytesInRes, 1) > FEntries[order[i + 1]].ImageOffset)
      Refuse(IconStrings::SImagesOverlap, {Num(std::uint64_t{std::min(order[i], order[i + 1]) + 1}),
                                           Num(std::uint64_t{std::max(order[i], order[i + 1]) + 1})});
  }
  if (FLenient) {
    // Leniently, an entry whose data begins inside an earlier one's is listed but not
    // read: the entries read still own their bytes, so the work stays bounded by the
    // file's size however many entries point into one place.
    std::vector<std::size_t> kept;
    std::uint64_t reach = 0;
    std::size_t reacher = 0;
    for (const std::size_t k : order) {
      const TIconEntry& e = FEntries[k];
      if (!kept.empty() && e.ImageOffset < reach) {
        FOverlaps.emplace_back(std::min(reacher, k), std::max(reacher, k));
        FProblems[k] = FormatMessage(FType == itCursor ? IconStrings::SInvalidCursorFile : IconStrings::SInvalidIconFile,
                                     {FormatMessage(IconStrings::SImagesOverlap, {Num(std::uint64_t{std::min(reacher, k) + 1}),
                                                                                  Num(std::uint64_t{std::max(reacher, k) + 1})})});
        continue;
      }
      kept.push_back(k);
      reach = std::uint64_t{e.ImageOffset} + std::max<std::uint32_t>(e.BytesInRes, 1);
      reacher = k;
    }
    order = std::move(kept);
    count = order.size();
  }

  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = order[i];
    entryStep(k, [&] {
      TIconEntry& e = FEntries[k];
      if (IsPng(e.Data)) {
        ReadPngHeader(k);
        return;
      }
      // A bitmap may run past the size the directory gives, up to the next entry's data or
      // the file's end: some writers store a wrong size there, and a bitmap's header says
      // how long it is.
      const std::size_t end = i + 1 < count ? FEntries[order[i + 1]].ImageOffset : FFile.size();
      ReadBitmapHeader(k, FFile.subspan(e.ImageOffset, end - e.ImageOffset));
    });
  }
}

void TIconFileReader::ReadPngHeader(std::size_t index) {
  TIconEntry& e = FEntries[index];
  const std::uint8_t* d = e.Data.data();
  if (e.Data.size() < kPngHeaderBytes || ReadBE32(d + 8) != 13 || !std::equal(d + 12, d + 16, "IHDR"))
    Refuse(IconStrings::SPngHeader, {Num(std::uint64_t{index + 1})});
  const std::uint32_t width = ReadBE32(d + 16), height = ReadBE32(d + 20);
  const std::uint8_t depth = d[24], colorType = d[25];
  // Samples per pixel of each colour type: grey, -, RGB, palette, grey and alpha, -, RGBA.
  constexpr std::uint8_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || colorType > 6 ||
      kSamples[colorType] == 0)
    Refuse(IconStrings::SPngHeader, {Num(std::uint64_t{index + 1})});
  e.Format = efPng;
  e.ImageWidth = static_cast<std::int32_t>(width);
  e.ImageHeight = static_cast<std::int32_t>(height);
  e.ImageBitCount = static_cast<std::uint16_t>(depth * kSamples[colorType]);
}

void TIconFileReader::ReadBitmapHeader(std::size_t index, std::span<const std::uint8_t> bytes) {
  TIconEntry& e = FEntries[index];
  const std::string number = Num(std::uint64_t{index + 1});
  if (bytes.size() < 4) Refuse(IconStrings::SImageHeaderTruncated, {number});
  const std::uint8_t* h = bytes.data();
  const std::uint32_t headerSize = ReadLE32(h);
  if (headerSize < kBitmapHeaderBytes || headerSize > bytes.size())
    Refuse(IconStrings::SImageHeaderSize, {number, Num(std::uint64_t{headerSize}), Num(std::uint64_t{bytes.size()})});
  const auto width = static_cast<std::int32_t>(ReadLE32(h + 4));
  // Colour rows and mask rows together: the picture is half as high.
  const auto doubledHeight = static_cast<std::int32_t>(ReadLE32(h + 8));
  const std::int32_t height = doubledHeight / 2;
  const std::uint16_t bitCount = ReadLE16(h + 14);
  const std::uint32_t compression = ReadLE32(h + 16);
  const std::uint32_t colorsUsed = ReadLE32(h + 32);
  if (width < 1 || height < 1 || !WithinPixelCap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    Refuse(IconStrings::SImageSize, {number, Num(std::int64_t{width}), Num(std::int64_t{height})});
  if (compression != 0 || (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32))
    Refuse(IconStrings::SImageFormat, {number, Num(std::uint64_t{bitCount}), Num(std::uint64_t{compression})});
  // Indexed entries have their full table unless the header names fewer colours; the
  // others may carry a table of up to 256 colours that nothing needs.
  const std::uint32_t maxColors = bitCount <= 8 ? 1u << bitCount : 256;
  if (colorsUsed > maxColors)
    Refuse(IconStrings::SImagePalette, {number, Num(std::uint64_t{colorsUsed}), Num(std::uint64_t{maxColors})});

  TBitmapLayout& l = FLayouts[index];
  l.PaletteOffset = headerSize;
  l.PaletteColors = bitCount <= 8 ? (colorsUsed != 0 ? colorsUsed : maxColors) : 0;
  // Within the pixel cap every one of these sums stays far below 2^64.
  l.ColorOffset = std::uint64_t{headerSize} + 4 * std::uint64_t{bitCount <= 8 ? l.PaletteColors : colorsUsed};
  l.ColorRowBytes = RowBytesFor(static_cast<std::uint32_t>(width), bitCount);
  l.MaskOffset = l.ColorOffset + l.ColorRowBytes * static_cast<std::uint64_t>(height);
  l.MaskRowBytes = RowBytesFor(static_cast<std::uint32_t>(width), 1);
  const std::uint64_t end = l.MaskOffset + l.MaskRowBytes * static_cast<std::uint64_t>(height);
  if (end > bytes.size()) Refuse(IconStrings::SImageTruncated, {number, Num(end), Num(std::uint64_t{bytes.size()})});
  l.Bytes = bytes.first(static_cast<std::size_t>(end));

  e.Format = efBitmap;
  e.ImageWidth = width;
  e.ImageHeight = height;
  e.ImageBitCount = bitCount;
}

TIconFileReader::TBitmapFacts TIconFileReader::BitmapFacts(std::size_t index) const {
  const TIconEntry& e = Entry(index);
  TBitmapFacts facts;
  if (!FProblems[index].empty() || e.Format != efBitmap) return facts;
  const TBitmapLayout& l = FLayouts[index];
  facts.Bytes = l.Bytes.size();
  if (e.ImageBitCount != 32) return facts;
  const auto w = static_cast<std::size_t>(e.ImageWidth), h = static_cast<std::size_t>(e.ImageHeight);
  const std::uint8_t* base = l.Bytes.data();
  // The bits set in each byte (a table: the build targets processors without popcnt).
  static constexpr auto kBitsSet = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(i));
    return t;
  }();
  // One pass: the alpha bytes ored together, and the alpha-0 pixels the mask leaves opaque.
  std::uint32_t fourth = 0;
  std::uint64_t open = 0;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* colour = base + l.ColorOffset + y * l.ColorRowBytes;
    const std::uint8_t* mask = base + l.MaskOffset + y * l.MaskRowBytes;
    // Eight pixels a mask byte: their alpha-0 bits against the byte's opaque bits.
    std::size_t x0 = 0;
#if defined(__SSE2__)
    // Whole groups of eight, sixteen bytes at a time: the alpha bytes as eight 16-bit
    // lanes, their zero lanes as eight bits (pixel b at bit b, so the mask byte is turned
    // round to match).
    static constexpr auto kReversed = [] {
      std::array<std::uint8_t, 256> t{};
      for (unsigned i = 0; i < 256; ++i)
        for (unsigned b = 0; b < 8; ++b)
          if (i & (1u << b)) t[i] = static_cast<std::uint8_t>(t[i] | (0x80u >> b));
      return t;
    }();
    __m128i ored = _mm_setzero_si128();
    for (; x0 + 8 <= w; x0 += 8) {
      const __m128i lo = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 4 * x0)), 24);
      const __m128i hi = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 4 * x0 + 16)), 24);
      const __m128i alpha = _mm_packs_epi32(lo, hi);
      ored = _mm_or_si128(ored, alpha);
      const __m128i zero = _mm_cmpeq_epi16(alpha, _mm_setzero_si128());
      const unsigned zeroBits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(zero, zero))) & 0xFFu;
      open += kBitsSet[zeroBits & ~unsigned{kReversed[mask[x0 >> 3]]} & 0xFFu];
    }
    fourth |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(ored, _mm_setzero_si128())) != 0xFFFF);
#endif
    for (; x0 < w; x0 += 8) {
      const std::size_t n = std::min<std::size_t>(8, w - x0);
      unsigned zero = 0;
      for (std::size_t b = 0; b < n; ++b) {
        const std::uint8_t a = colour[4 * (x0 + b) + 3];
        fourth |= a;
        zero |= static_cast<unsigned>(a == 0) << (7 - b);
      }
      open += kBitsSet[zero & ~unsigned{mask[x0 >> 3]} & 0xFFu];
    }
  }
  facts.FourthBytesAllZero = fourth == 0;
  if (!facts.FourthBytesAllZero) facts.MaskDisagreements = open;
  return facts;
}

TRgbaImage TIconFileReader::DecodeBitmap(std::size_t index) const {
  const TIconEntry& e = Entry(index);
  if (!FProblems.at(index).empty()) throw EInvalidGraphic(FProblems[index]);
  if (e.Format == efPng) throw EInvalidOperation(FormatMessage(IconStrings::SImageIsPng, {Num(std::uint64_t{index + 1})}));
  const TBitmapLayout& l = FLayouts[index];
  const auto w = static_cast<std::size_t>(e.ImageWidth), h = static_cast<std::size_t>(e.ImageHeight);
  const std::uint8_t* base = l.Bytes.data();

  // Indices beyond the table's colours give black, as a zeroed table of 256 would.
  std::array<std::uint32_t, 256> palette{};
  for (std::uint32_t i = 0; i < l.PaletteColors; ++i) palette[i] = ReadLE32(base + l.PaletteOffset + 4 * std::size_t{i});

  TRgbaImage image;
  image.Width = e.ImageWidth;
  image.Height = e.ImageHeight;
  image.Pixels.resize(w * h);
  std::uint32_t fourthBytes = 0;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = base + l.ColorOffset + (h - 1 - y) * l.ColorRowBytes;  // bottom row first
    std::uint32_t* dst = image.Pixels.data() + y * w;
    switch (e.ImageBitCount) {
      case 1:
        for (std::size_t x = 0; x < w; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (std::size_t x = 0; x < w; ++x) dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
        break;
      case 8:
        for (std::size_t x = 0; x < w; ++x) dst[x] = palette[src[x]];
        break;
      case 24:
        for (std::size_t x = 0; x < w; ++x)
          dst[x] = std::uint32_t{src[3 * x]} | (std::uint32_t{src[3 * x + 1]} << 8) | (std::uint32_t{src[3 * x + 2]} << 16);
        break;
      default:  // 32
        for (std::size_t x = 0; x < w; ++x) {
          dst[x] = ReadLE32(src + 4 * x);
          fourthBytes |= dst[x];
        }
        break;
    }
  }

  if (e.ImageBitCount == 32 && (fourthBytes >> 24) != 0) {
    for (std::uint32_t& px : image.Pixels)
      if ((px >> 24) == 0) px = 0;
    return image;
  }
  // The mask decides: 1 is transparent. A masked pixel with a colour other than black
  // would invert the screen under it; straight alpha has no such pixel, so it is
  // transparent as well.
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* mask = base + l.MaskOffset + (h - 1 - y) * l.MaskRowBytes;
    std::uint32_t* px = image.Pixels.data() + y * w;
    for (std::size_t x = 0; x < w; ++x)
      px[x] = (mask[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : (px[x] & 0x00FFFFFF) | 0xFF000000u;
  }
  return image;
}

}  // namespace morvane
