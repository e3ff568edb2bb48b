// Reading and writing Windows bitmap files.

#include <algorithm>
#include <memory>
#include <cstring>
#include <optional>
#include <vector>

#include "Bitmap.h"
#include "Checked.h"
#include "Exceptions.h"
#include "LargeBlock.h"
#include "ByteOrder.h"

namespace morvane {

namespace {

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

[[noreturn]] void Invalid() { throw EInvalidGraphic(PlatformStrings::SInvalidBitmap); }

// Writing: parts handed to the stream at once (the most a system call takes, IOV_MAX).
constexpr std::size_t kWriteParts = 1024;
// Rows narrower than kGatherBelow bytes are copied into blocks of kGatherBytes before
// they are written: a picture one pixel wide has a hundred million rows, and a part or a
// system call for each would cost more than the copy. Wider rows go as they lie: the
// system copies a part of a few hundred bytes as cheaply as we would.
constexpr std::size_t kGatherBelow = 256;
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;

// n rows of rowBytes each into dst, last first: the row at last goes first, then the one
// before it in memory, and so on. The common narrow sizes get a copy of fixed size.
template <std::size_t RowBytes>
void CopyRowsReversedFixed(std::uint8_t* dst, const std::uint8_t* last, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) std::memcpy(dst + i * RowBytes, last - i * RowBytes, RowBytes);
}

void CopyRowsReversed(std::uint8_t* dst, const std::uint8_t* last, std::size_t rowBytes, std::size_t n) {
  switch (rowBytes) {
    case 4: CopyRowsReversedFixed<4>(dst, last, n); break;
    case 8: CopyRowsReversedFixed<8>(dst, last, n); break;
    case 12: CopyRowsReversedFixed<12>(dst, last, n); break;
    case 16: CopyRowsReversedFixed<16>(dst, last, n); break;
    default:
      for (std::size_t i = 0; i < n; ++i) std::memcpy(dst + i * rowBytes, last - i * rowBytes, rowBytes);
      break;
  }
}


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

// What the headers of a bitmap file say, checked: a size within 32-bit rows, a depth and
// compression that go together.
struct TBmpHeader {
  std::uint32_t OffBits = 0;
  bool Core = false;  // OS/2 1.x: three-byte palette entries
  std::int64_t Width = 0, Height = 0;  // Height made positive; TopDown says which way
  bool TopDown = false;
  unsigned BitCount = 0;
  std::uint32_t Compression = BI_RGB, ColorsUsed = 0;
  std::uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha

  bool Rle() const { return Compression == BI_RLE8 || Compression == BI_RLE4; }
  bool BitFields() const { return Compression == BI_BITFIELDS || Compression == BI_ALPHABITFIELDS; }
};

// The file header, the info header of any known size, and the masks after a 40-byte one.
TBmpHeader ReadHeaders(TStream& stream) {
  TBmpHeader hd;
  std::uint8_t fh[14];
  stream.ReadBuffer(fh, sizeof fh);
  if (fh[0] != 'B' || fh[1] != 'M') Invalid();
  hd.OffBits = ReadLE32(fh + 10);

  std::uint8_t hb[124] = {};
  stream.ReadBuffer(hb, 4);
  const std::uint32_t headerSize = ReadLE32(hb);
  hd.Core = headerSize == 12;
  if (!(hd.Core || headerSize == 16 || headerSize == 40 || headerSize == 52 || headerSize == 56 ||
        headerSize == 64 || headerSize == 108 || headerSize == 124))
    Invalid();
  stream.ReadBuffer(hb + 4, headerSize - 4);

  if (hd.Core) {
    hd.Width = ReadLE16(hb + 4);
    hd.Height = static_cast<std::int16_t>(ReadLE16(hb + 6));
    hd.BitCount = ReadLE16(hb + 10);
  } else {
    hd.Width = static_cast<std::int32_t>(ReadLE32(hb + 4));
    hd.Height = static_cast<std::int32_t>(ReadLE32(hb + 8));
    hd.BitCount = ReadLE16(hb + 14);
    if (headerSize >= 20) hd.Compression = ReadLE32(hb + 16);
    if (headerSize >= 36) hd.ColorsUsed = ReadLE32(hb + 32);
    if (headerSize == 16 || headerSize == 64) {
      // OS/2 2.x: its compression numbers 3 and 4 mean Huffman and RLE24, which are not read.
      if (hd.Compression != BI_RGB && hd.Compression != BI_RLE8 && hd.Compression != BI_RLE4) Invalid();
    }
    if (headerSize >= 52 && headerSize != 64) {
      hd.Masks[0] = ReadLE32(hb + 40);
      hd.Masks[1] = ReadLE32(hb + 44);
      hd.Masks[2] = ReadLE32(hb + 48);
      if (headerSize >= 56) hd.Masks[3] = ReadLE32(hb + 52);
    } else if (headerSize == 40 && hd.BitFields()) {
      std::uint8_t mb[16];
      const std::size_t n = hd.Compression == BI_ALPHABITFIELDS ? 16 : 12;
      stream.ReadBuffer(mb, n);
      for (std::size_t i = 0; i < n / 4; ++i) hd.Masks[i] = ReadLE32(mb + 4 * i);
    }
  }

  hd.TopDown = hd.Height < 0;
  if (hd.TopDown) hd.Height = -hd.Height;
  if (hd.Width <= 0 || hd.Height <= 0 || hd.Width > 0x7FFFFFFF || hd.Height > 0x7FFFFFFF) Invalid();
  switch (hd.BitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: Invalid();
  }
  if (hd.Compression == BI_RLE8 && hd.BitCount != 8) Invalid();
  if (hd.Compression == BI_RLE4 && hd.BitCount != 4) Invalid();
  if (hd.BitFields() && hd.BitCount != 16 && hd.BitCount != 32) Invalid();
  if (!hd.Rle() && !hd.BitFields() && hd.Compression != BI_RGB) Invalid();
  if (hd.Rle() && hd.TopDown) Invalid();
  return hd;
}

// The palette of a depth up to 8 bits; empty for deeper ones.
TPalette ReadPalette(TStream& stream, const TBmpHeader& hd) {
  TPalette palette;
  if (hd.BitCount > 8) return palette;
  const std::uint32_t maxColors = 1u << hd.BitCount;
  const std::uint32_t count = hd.ColorsUsed == 0 ? maxColors : hd.ColorsUsed;
  const std::size_t entrySize = hd.Core ? 3 : 4;
  // A palette larger than the depth allows keeps only the entries the pixels can use.
  const std::uint32_t keep = std::min(count, maxColors);
  if (static_cast<std::uint64_t>(keep) * entrySize > static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Remaining(), 0)))
    throw EReadError(PlatformStrings::SReadError);
  std::vector<std::uint8_t> pb(keep * entrySize);
  stream.ReadBuffer(pb.data(), pb.size());
  palette.resize(keep);
  for (std::uint32_t i = 0; i < keep; ++i)
    palette[i] = {pb[i * entrySize + 2], pb[i * entrySize + 1], pb[i * entrySize], 0};
  return palette;
}

// The bitmap's format for the file's depth and masks; convert is set for bit fields that
// no stored format holds, which are unpacked to 32 bits.
TPixelFormat FormatFor(const TBmpHeader& hd, bool& convert) {
  const std::uint32_t* m = hd.Masks;
  convert = false;
  switch (hd.BitCount) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 24: return pf24bit;
    case 16:
      if (!hd.BitFields() || (m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F && m[3] == 0)) return pf15bit;
      if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F && m[3] == 0) return pf16bit;
      convert = true;
      return pf32bit;
    default:
      convert = hd.BitFields() && !(m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF && m[3] == 0);
      return pf32bit;
  }
}

// RLE4 and RLE8 data into a bottom-up bitmap cleared to index 0 (the pixels the data
// skips). Up to `available` bytes are read; a run, delta or row past the picture is cut
// off, and data that ends early leaves the rest at index 0.
void ReadRleRows(TStream& stream, TBitmap& result, bool four, std::uint64_t available) {
  const std::uint64_t w = static_cast<std::uint64_t>(result.Width()), h = static_cast<std::uint64_t>(result.Height());
  const std::size_t rowBytes = result.RowBytes();
  std::uint8_t* const base = result.ScanLine(0);
  std::memset(base, 0, rowBytes * h);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min<std::uint64_t>(available, kMaxBitmapBytes)));
  data.resize(stream.Read(data.data(), data.size()));
  std::size_t p = 0;
  std::uint64_t x = 0, y = 0;  // y counts from the bottom row
  const auto put = [&](std::uint8_t index) {
    if (x < w && y < h) {
      std::uint8_t* row = base + rowBytes * (h - 1 - y);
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
      for (unsigned i = 0; i < count && x < w; ++i) put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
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
}

// The row of the bitmap that the i-th stored row fills.
std::uint8_t* StoredRow(TBitmap& result, std::uint64_t i, bool topDown) {
  const std::uint64_t h = static_cast<std::uint64_t>(result.Height());
  return result.ScanLine(static_cast<std::int32_t>(topDown ? i : h - 1 - i));
}

// Rows stored exactly as the bitmap keeps them. Top-down data is one block; bottom-up data
// is read in pieces of 256 KiB (few system calls, little memory beside the picture) and
// its rows placed in reverse. Rows the data does not reach are cleared.
void ReadRawRows(TStream& stream, TBitmap& result, bool topDown, std::size_t rowBytes) {
  const std::size_t h = static_cast<std::size_t>(result.Height());
  if (topDown) {
    const std::size_t total = rowBytes * h;
    std::uint8_t* block = result.ScanLine(0);
    const std::size_t got = stream.Read(block, total);
    if (got < total) std::memset(block + got, 0, total - got);
    return;
  }
  const std::size_t rowsPerPiece = std::max<std::size_t>(1, (std::size_t{1} << 18) / rowBytes);
  const TLargeBlock piece = AllocateLargeBlock(std::min(rowsPerPiece, h) * rowBytes);
  for (std::size_t i = 0; i < h;) {
    const std::size_t rows = std::min(rowsPerPiece, h - i);
    const std::size_t want = rows * rowBytes;
    const std::size_t got = stream.Read(piece.get(), want);
    if (got < want) std::memset(piece.get() + got, 0, want - got);
    for (std::size_t k = 0; k < rows; ++k)
      std::memcpy(StoredRow(result, i + k, false), piece.get() + k * rowBytes, rowBytes);
    i += rows;
  }
}

// 16- or 32-bit bit fields unpacked into 32-bit rows (blue, green, red, alpha), each
// channel scaled to 0-255; rows the data does not reach read as 0.
void ReadBitFieldRows(TStream& stream, TBitmap& result, const TBmpHeader& hd, std::size_t fileRow) {
  const TChannel r = MakeChannel(hd.Masks[0]), g = MakeChannel(hd.Masks[1]), b = MakeChannel(hd.Masks[2]),
                 a = MakeChannel(hd.Masks[3]);
  const std::uint64_t w = static_cast<std::uint64_t>(hd.Width), h = static_cast<std::uint64_t>(hd.Height);
  std::vector<std::uint8_t> in(fileRow);
  const unsigned step = hd.BitCount / 8;
  for (std::uint64_t i = 0; i < h; ++i) {
    const std::size_t got = stream.Read(in.data(), in.size());
    if (got < in.size()) std::memset(in.data() + got, 0, in.size() - got);
    std::uint8_t* row = StoredRow(result, i, hd.TopDown);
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

}  // namespace

// Reads a Windows bitmap file: core (OS/2 1.x), OS/2 2.x, info, V2 to V5 headers; 1, 4, 8,
// 16, 24 and 32 bits; uncompressed, RLE4, RLE8 and bit fields; bottom-up and top-down.
void TBitmap::LoadFromStream(TStream& stream) {
  FLoadedAlphaMask = 0;
  const std::int64_t start = stream.Position();
  const std::int64_t fileSize = stream.Size() - start;
  const TBmpHeader hd = ReadHeaders(stream);
  const TPalette palette = ReadPalette(stream, hd);

  // Where the pixels begin: the file header says so; a value inside the headers is
  // ignored in favour of what follows the palette.
  const std::int64_t afterHeaders = stream.Position() - start;
  const std::int64_t dataOffset = hd.OffBits >= afterHeaders ? std::int64_t{hd.OffBits} : afterHeaders;
  if (dataOffset > fileSize) throw EReadError(PlatformStrings::SReadError);
  stream.SetPosition(start + dataOffset);
  const std::uint64_t available = static_cast<std::uint64_t>(fileSize - dataOffset);

  bool convert = false;
  const TPixelFormat format = FormatFor(hd, convert);

  // Width and height are below 2^31 here.
  const std::uint64_t w = static_cast<std::uint64_t>(hd.Width), h = static_cast<std::uint64_t>(hd.Height);
  const std::uint64_t fileRow = RowBytesFor(static_cast<std::uint32_t>(w), hd.BitCount);
  if (!hd.Rle()) {
    // The whole pixel data must be there (the last row may lack its padding); checking
    // before allocating keeps a lying header from costing memory.
    const std::uint64_t used = (w * hd.BitCount + 7) / 8;
    const auto body = CheckedMul(fileRow, h - 1);
    const auto need = body ? CheckedAdd(*body, used) : std::nullopt;
    if (!need || *need > available) throw EReadError(PlatformStrings::SReadError);
  }

  TBitmap result;
  result.NewImage(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), format, false);
  if (hd.BitCount <= 8) result.FPalette = palette;
  if (hd.Rle())
    ReadRleRows(stream, result, hd.Compression == BI_RLE4, available);
  else if (!convert)
    ReadRawRows(stream, result, hd.TopDown, static_cast<std::size_t>(fileRow));
  else
    ReadBitFieldRows(stream, result, hd, static_cast<std::size_t>(fileRow));

  // Keep the transparency settings; take over the image.
  result.FTransparentColor = FTransparentColor;
  result.FTransparent = FTransparent;
  Assign(result);
  // Unpacked bit fields carry their alpha mask into the fourth byte; stored 32-bit rows
  // hold it there when the mask is the top byte.
  FLoadedAlphaMask = format == pf32bit && (convert || hd.Masks[3] == 0xFF000000u) ? hd.Masks[3] : 0;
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
  // The rows bottom up, handed over in batches of at most kWriteParts parts, so that
  // neither the list of parts nor the number of system calls grows with the rows.
  std::vector<TStream::TPart> parts;
  parts.reserve(kWriteParts);
  parts.push_back({head.data(), head.size()});
  const auto flush = [&] {
    stream.WriteParts(parts.data(), parts.size());
    parts.clear();
  };
  if (Empty()) {
    flush();
  } else if (FRowBytes >= kGatherBelow) {
    // Wide rows go as they lie in memory.
    for (std::int32_t y = FHeight - 1; y >= 0; --y) {
      if (parts.size() == kWriteParts) flush();
      parts.push_back({ConstScanLine(y), FRowBytes});
    }
    flush();
  } else {
    // Narrow rows are gathered, bottom up, into one block of about kGatherBytes at a time.
    // A small picture takes a block of its own size: fresh pages cost more than the copy.
    const std::size_t rowsPerBlock = std::min(kGatherBytes / FRowBytes, static_cast<std::size_t>(FHeight));
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(rowsPerBlock * FRowBytes);
    const std::uint8_t* const top = ConstScanLine(0);
    for (std::size_t left = static_cast<std::size_t>(FHeight); left > 0;) {
      const std::size_t n = std::min(left, rowsPerBlock);
      CopyRowsReversed(block.get(), top + (left - 1) * FRowBytes, FRowBytes, n);
      parts.push_back({block.get(), n * FRowBytes});
      flush();
      left -= n;
    }
  }
}

}  // namespace morvane
