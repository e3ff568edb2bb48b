// Reading and writing Windows bitmap files.

#include <algorithm>
#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "Checked.h"
#include "Exceptions.h"
#include "ByteOrder.h"

namespace morvane {

namespace {

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

[[noreturn]] void Invalid() { throw EInvalidGraphic(PlatformStrings::SInvalidBitmap); }


struct TChannel {
  std::uint32_t Mask = 0;
  unsigned Shift = 0;
  std::uint32_t Max = 0;  // largest value after shifting
  std::uint8_t Scale(std::uint32_t px) const {
    if (Mask == 0) return 0;
    const std::uint32_t v = (px & Mask) >> Shift;
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + Max / 2) / Max);
  }
};

TChannel MakeChannel(std::uint32_t mask) {
  TChannel c;
  c.Mask = mask;
  if (mask != 0) {
    c.Shift = static_cast<unsigned>(__builtin_ctz(mask));
    c.Max = mask >> c.Shift;
  }
  return c;
}

}  // namespace

// Reads a Windows bitmap file: core (OS/2 1.x), OS/2 2.x, info, V2 to V5 headers; 1, 4, 8,
// 16, 24 and 32 bits; uncompressed, RLE4, RLE8 and bit fields; bottom-up and top-down.
void TBitmap::LoadFromStream(TStream& stream) {
  FLoadedAlphaMask = 0;
  const std::int64_t start = stream.Position();
  const std::int64_t fileSize = stream.Size() - start;
  std::uint8_t fh[14];
  stream.ReadBuffer(fh, sizeof fh);
  if (fh[0] != 'B' || fh[1] != 'M') Invalid();
  const std::uint32_t offBits = ReadLE32(fh + 10);

  std::uint8_t hb[124] = {};
  stream.ReadBuffer(hb, 4);
  const std::uint32_t headerSize = ReadLE32(hb);
  const bool core = headerSize == 12;
  if (!(core || headerSize == 16 || headerSize == 40 || headerSize == 52 || headerSize == 56 ||
        headerSize == 64 || headerSize == 108 || headerSize == 124))
    Invalid();
  stream.ReadBuffer(hb + 4, headerSize - 4);

  std::int64_t width, height;
  unsigned bitCount;
  std::uint32_t compression = BI_RGB, colorsUsed = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  if (core) {
    width = ReadLE16(hb + 4);
    height = static_cast<std::int16_t>(ReadLE16(hb + 6));
    bitCount = ReadLE16(hb + 10);
  } else {
    width = static_cast<std::int32_t>(ReadLE32(hb + 4));
    height = static_cast<std::int32_t>(ReadLE32(hb + 8));
    bitCount = ReadLE16(hb + 14);
    if (headerSize >= 20) compression = ReadLE32(hb + 16);
    if (headerSize >= 36) colorsUsed = ReadLE32(hb + 32);
    if (headerSize == 16 || headerSize == 64) {
      // OS/2 2.x: its compression numbers 3 and 4 mean Huffman and RLE24, which are not read.
      if (compression != BI_RGB && compression != BI_RLE8 && compression != BI_RLE4) Invalid();
    }
    if (headerSize >= 52 && headerSize != 64) {
      masks[0] = ReadLE32(hb + 40);
      masks[1] = ReadLE32(hb + 44);
      masks[2] = ReadLE32(hb + 48);
      if (headerSize >= 56) masks[3] = ReadLE32(hb + 52);
    } else if (headerSize == 40 && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS)) {
      std::uint8_t mb[16];
      const std::size_t n = compression == BI_ALPHABITFIELDS ? 16 : 12;
      stream.ReadBuffer(mb, n);
      for (std::size_t i = 0; i < n / 4; ++i) masks[i] = ReadLE32(mb + 4 * i);
    }
  }

  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) Invalid();
  switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: Invalid();
  }
  const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
  if (compression == BI_RLE8 && bitCount != 8) Invalid();
  if (compression == BI_RLE4 && bitCount != 4) Invalid();
  const bool bitfields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  if (bitfields && bitCount != 16 && bitCount != 32) Invalid();
  if (!rle && !bitfields && compression != BI_RGB) Invalid();
  if (rle && topDown) Invalid();

  // Palette.
  TPalette palette;
  if (bitCount <= 8) {
    const std::uint32_t maxColors = 1u << bitCount;
    std::uint32_t count = colorsUsed == 0 ? maxColors : colorsUsed;
    const std::size_t entrySize = core ? 3 : 4;
    // A palette larger than the depth allows keeps only the entries the pixels can use.
    const std::uint32_t keep = std::min(count, maxColors);
    if (static_cast<std::uint64_t>(keep) * entrySize > static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Remaining(), 0)))
      throw EReadError(PlatformStrings::SReadError);
    std::vector<std::uint8_t> pb(keep * entrySize);
    stream.ReadBuffer(pb.data(), pb.size());
    palette.resize(keep);
    for (std::uint32_t i = 0; i < keep; ++i)
      palette[i] = {pb[i * entrySize + 2], pb[i * entrySize + 1], pb[i * entrySize], 0};
  }

  // Where the pixels begin: the file header says so; a value inside the headers is
  // ignored in favour of what follows the palette.
  const std::int64_t afterHeaders = stream.Position() - start;
  std::int64_t dataOffset = offBits >= afterHeaders ? std::int64_t{offBits} : afterHeaders;
  if (dataOffset > fileSize) throw EReadError(PlatformStrings::SReadError);
  stream.SetPosition(start + dataOffset);
  const std::uint64_t available = static_cast<std::uint64_t>(fileSize - dataOffset);

  // The bitmap's format.
  TPixelFormat format;
  bool convert = false;  // bit fields that no stored format holds: unpacked to 32 bits
  switch (bitCount) {
    case 1: format = pf1bit; break;
    case 4: format = pf4bit; break;
    case 8: format = pf8bit; break;
    case 24: format = pf24bit; break;
    case 16:
      if (!bitfields || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F && masks[3] == 0)) {
        format = pf15bit;
      } else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F && masks[3] == 0) {
        format = pf16bit;
      } else {
        format = pf32bit;
        convert = true;
      }
      break;
    default:
      format = pf32bit;
      convert = bitfields && !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF && masks[3] == 0);
      break;
  }

  const std::uint64_t w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  const std::uint64_t fileRow = RowBytesFor(w, bitCount);
  if (!rle) {
    // The whole pixel data must be there (the last row may lack its padding); checking
    // before allocating keeps a lying header from costing memory.
    const std::uint64_t used = (w * bitCount + 7) / 8;
    const auto need = CheckedAdd(*CheckedMul(fileRow, h - 1), used);
    if (!need || *need > available) throw EReadError(PlatformStrings::SReadError);
  }

  TBitmap result;
  result.NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), format, false);
  if (bitCount <= 8) result.FPalette = palette;
  const auto rowOf = [&](std::uint64_t i) {
    return result.ScanLine(static_cast<std::int32_t>(topDown ? i : h - 1 - i));
  };

  if (rle) {
    std::uint8_t* const rleBase = result.ScanLine(0);
    std::memset(rleBase, 0, result.FRowBytes * h);  // pixels the data skips: index 0
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min<std::uint64_t>(available, kMaxBitmapBytes)));
    data.resize(stream.Read(data.data(), data.size()));
    std::size_t p = 0;
    std::uint64_t x = 0, y = 0;  // y counts from the bottom row
    const bool four = compression == BI_RLE4;
    const auto put = [&](std::uint8_t index) {
      if (x < w && y < h) {
        std::uint8_t* row = rleBase + result.FRowBytes * (h - 1 - y);
        if (four) {
          std::uint8_t& b = row[x >> 1];
          b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (index & 0x0F))
                      : static_cast<std::uint8_t>((b & 0x0F) | (index << 4));
        } else {
          row[x] = index;
        }
      }
      ++x;
    };
    while (p + 1 < data.size() && y < h) {
      const std::uint8_t count = data[p], value = data[p + 1];
      p += 2;
      if (count > 0) {
        // Encoded run: in RLE4 the two nibbles alternate.
        for (unsigned i = 0; i < count && x < w; ++i)
          put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      } else if (value == 0) {  // end of line
        x = 0;
        ++y;
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // delta
        if (p + 1 >= data.size()) break;
        x += data[p];
        y += data[p + 1];
        p += 2;
      } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        if (p + bytes > data.size()) break;
        for (unsigned i = 0; i < value; ++i)
          put(four ? ((i & 1) ? (data[p + i / 2] & 0x0F) : (data[p + i / 2] >> 4)) : data[p + i]);
        p += (bytes + 1) & ~std::size_t{1};
      }
    }
  } else if (!convert) {
    // Rows are stored exactly as the bitmap keeps them. Top-down data is one block; bottom-up
    // data is read in large pieces (few system calls) and its rows placed in reverse.
    const std::size_t rowBytes = static_cast<std::size_t>(fileRow);
    const std::size_t total = rowBytes * static_cast<std::size_t>(h);
    if (topDown) {
      std::uint8_t* block = result.ScanLine(0);
      const std::size_t got = stream.Read(block, total);
      if (got < total) std::memset(block + got, 0, total - got);
    } else {
      const std::size_t rowsPerPiece = std::max<std::size_t>(1, (std::size_t{1} << 20) / rowBytes);
      std::vector<std::uint8_t> piece(std::min<std::size_t>(rowsPerPiece, static_cast<std::size_t>(h)) * rowBytes);
      for (std::uint64_t i = 0; i < h;) {
        const std::size_t rows = std::min<std::size_t>(rowsPerPiece, static_cast<std::size_t>(h - i));
        const std::size_t want = rows * rowBytes;
        const std::size_t got = stream.Read(piece.data(), want);
        if (got < want) std::memset(piece.data() + got, 0, want - got);
        for (std::size_t k = 0; k < rows; ++k) std::memcpy(rowOf(i + k), piece.data() + k * rowBytes, rowBytes);
        i += rows;
      }
    }
  } else {
    const TChannel r = MakeChannel(masks[0]), g = MakeChannel(masks[1]), b = MakeChannel(masks[2]),
                   a = MakeChannel(masks[3]);
    std::vector<std::uint8_t> in(static_cast<std::size_t>(fileRow));
    const unsigned step = bitCount / 8;
    for (std::uint64_t i = 0; i < h; ++i) {
      const std::size_t got = stream.Read(in.data(), in.size());
      if (got < in.size()) std::memset(in.data() + got, 0, in.size() - got);
      std::uint8_t* row = rowOf(i);
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint8_t* q = in.data() + x * step;
        const std::uint32_t px = step == 2 ? ReadLE16(q) : ReadLE32(q);
        row[4 * x] = b.Scale(px);
        row[4 * x + 1] = g.Scale(px);
        row[4 * x + 2] = r.Scale(px);
        row[4 * x + 3] = a.Scale(px);
      }
    }
  }

  // Keep the transparency settings; take over the image.
  result.FTransparentColor = FTransparentColor;
  result.FTransparent = FTransparent;
  Assign(result);
  // Unpacked bit fields carry their alpha mask into the fourth byte; stored 32-bit rows
  // hold it there when the mask is the top byte.
  FLoadedAlphaMask = format == pf32bit && (convert || masks[3] == 0xFF000000u) ? masks[3] : 0;
}

// Writes an uncompressed Windows bitmap: 40-byte info header, bit count = bits per pixel
// (bit fields for 5-6-5), colours used = palette entries, rows bottom-up.
void TBitmap::SaveToStream(TStream& stream) const {
  const unsigned bpp = BitsPerPixel();
  const bool fields = FPixelFormat == pf16bit;
  const bool indexed = bpp <= 8;
  const std::size_t paletteCount = indexed ? std::min<std::size_t>(FPalette.size(), std::size_t{1} << bpp) : 0;
  const std::uint64_t rowBytes = Empty() ? 0 : FRowBytes;
  const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(Empty() ? 0 : FHeight);
  const std::uint32_t offBits = static_cast<std::uint32_t>(14 + 40 + (fields ? 12 : 0) + 4 * paletteCount);
  const std::uint64_t fileSize = offBits + imageBytes;

  std::vector<std::uint8_t> head;
  head.reserve(offBits);
  head.push_back('B');
  head.push_back('M');
  Put32(head, fileSize > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(fileSize));
  Put32(head, 0);
  Put32(head, offBits);
  Put32(head, 40);
  Put32(head, static_cast<std::uint32_t>(Empty() ? 0 : FWidth));
  Put32(head, static_cast<std::uint32_t>(Empty() ? 0 : FHeight));
  Put16(head, 1);
  Put16(head, bpp);
  Put32(head, fields ? BI_BITFIELDS : BI_RGB);
  Put32(head, imageBytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(imageBytes));
  Put32(head, 0);
  Put32(head, 0);
  Put32(head, static_cast<std::uint32_t>(paletteCount));
  Put32(head, 0);
  if (fields) {
    Put32(head, 0xF800);
    Put32(head, 0x07E0);
    Put32(head, 0x001F);
  }
  for (std::size_t i = 0; i < paletteCount; ++i) {
    head.push_back(FPalette[i].peBlue);
    head.push_back(FPalette[i].peGreen);
    head.push_back(FPalette[i].peRed);
    head.push_back(0);
  }
  stream.WriteBuffer(head.data(), head.size());
  if (Empty()) return;
  for (std::int32_t y = FHeight - 1; y >= 0; --y) stream.WriteBuffer(ConstScanLine(y), FRowBytes);
}

}  // namespace morvane
