#include "GifGraphic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ByteOrder.h"
#include "Checked.h"
#include "Exceptions.h"
#include "GraphicCompression.h"
#include "GraphicStrings.h"
#include "LargeBlock.h"
#include "UserLocale.h"

namespace morvane {

namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageDescriptor = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kPlainTextLabel = 0x01;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kApplicationLabel = 0xFF;

constexpr std::uint8_t kColorTableFlag = 0x80;
constexpr std::uint8_t kInterlacedFlag = 0x40;
constexpr std::uint8_t kTableSizeMask = 0x07;

// Header (6 bytes), logical screen descriptor (7) and image descriptor (9, after 0x2C).
struct THeader {
  std::uint8_t Bytes[6];
};
struct TScreenDescriptor {
  std::uint16_t Width, Height;
  std::uint8_t Flags;
};
struct TImageDescriptor {
  std::uint16_t Width, Height;
  std::uint8_t Flags;
};

std::uint8_t ReadByte(TStream& stream) {
  std::uint8_t b;
  stream.ReadBuffer(&b, 1);
  return b;
}

void Skip(TStream& stream, std::int64_t count) { stream.Seek(count, soCurrent); }

THeader ReadHeader(TStream& stream) {
  THeader h;
  stream.ReadBuffer(h.Bytes, sizeof h.Bytes);
  return h;
}

bool HasSignature(const std::uint8_t* bytes) {
  NeedUserLocale();
  return std::toupper(bytes[0]) == 'G' && std::toupper(bytes[1]) == 'I' && std::toupper(bytes[2]) == 'F';
}

TScreenDescriptor ReadScreenDescriptor(TStream& stream) {
  std::uint8_t b[7];
  stream.ReadBuffer(b, sizeof b);
  return {ReadLE16(b), ReadLE16(b + 2), b[4]};
}

// The 9 bytes after 0x2C: left and top (ignored), width, height, flags.
TImageDescriptor ReadImageDescriptor(TStream& stream) {
  std::uint8_t b[9];
  stream.ReadBuffer(b, sizeof b);
  return {ReadLE16(b + 4), ReadLE16(b + 6), b[8]};
}

unsigned TableEntries(std::uint8_t flags) { return 2u << (flags & kTableSizeMask); }

TPalette ReadColorTable(TStream& stream, std::uint8_t flags) {
  const unsigned entries = TableEntries(flags);
  std::uint8_t rgb[3 * 256];
  stream.ReadBuffer(rgb, 3 * entries);
  TPalette palette(entries);
  for (unsigned i = 0; i < entries; ++i) palette[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
  return palette;
}

// The two version characters as an integer, as the platform's string-to-integer
// conversion reads them: leading blanks, an optional sign, decimal digits or a "$", "x"
// or "X" and hexadecimal digits, nothing after them.
std::uint32_t VersionNumber(const std::uint8_t* chars) {
  const std::string text(reinterpret_cast<const char*>(chars), 2);
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  }
  if (i == text.size()) throw EConvertError(FormatMessage(PlatformStrings::SInvalidInteger, {text}));
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else throw EConvertError(FormatMessage(PlatformStrings::SInvalidInteger, {text}));
    value = value * base + digit;
  }
  return static_cast<std::uint32_t>(negative ? -value : value);
}

// Skips data sub-blocks up to and including the terminating size byte of 0.
void SkipSubBlocks(TStream& stream) {
  for (std::uint8_t size = ReadByte(stream); size != 0; size = ReadByte(stream)) Skip(stream, size);
}

// Passes over extensions and stray bytes up to the next image descriptor (0x2C) or
// trailer (0x3B) and answers which. An extension of an unknown label is not skipped as a
// whole: its bytes are looked at one by one. Every turn reads at least one byte, so the
// search ends at the latest with the stream's read error at its end.
// A graphic control extension met on the way leaves its transparent index (or none, when
// its flag is clear) in *transparentIndex when that is given.
std::uint8_t FindNextBlock(TStream& stream, std::optional<std::uint8_t>* transparentIndex = nullptr) {
  for (;;) {
    std::uint8_t b = ReadByte(stream);
    if (b == kExtensionIntroducer) {
      b = ReadByte(stream);
      switch (b) {
        case kPlainTextLabel:
          Skip(stream, ReadByte(stream));
          SkipSubBlocks(stream);
          break;
        case kGraphicControlLabel: {
          // The block and the byte after it, taken to be its terminator. Only the
          // transparent index is of use (to icons that keep the picture's transparency);
          // delay and disposal have no effect on the first image.
          const std::uint8_t size = ReadByte(stream);
          if (transparentIndex != nullptr && size >= 4 && stream.Remaining() >= 4) {
            std::uint8_t fields[4];
            stream.ReadBuffer(fields, sizeof fields);
            if (fields[0] & 1) *transparentIndex = fields[3];
            else transparentIndex->reset();
            Skip(stream, std::int64_t{size} - 4 + 1);
          } else {
            Skip(stream, std::int64_t{size} + 1);
          }
          break;
        }
        case kCommentLabel:
        case kApplicationLabel:
          SkipSubBlocks(stream);
          break;
        default:
          break;
      }
    }
    if (b == kImageDescriptor || b == kTrailer) return b;
  }
}

using TBuffer = TLargeBlock;

// A zero-filled buffer; large ones come straight from the system as zero pages.
TBuffer ZeroedBuffer(std::size_t size) {
  try {
    return AllocateLargeBlock(size);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  }
}

// Decoding straight into a 32-bit picture of width x height pixels: the indices are
// decoded into the last quarter of its storage, put in picture row order there, and
// then expanded into colours from the top row down. Writing pixel p ends at byte
// 4p + 4 while the next index still to be read lies at 3wh + p + 1, so an expansion in
// that order never overwrites an index before it is read.
void Deinterlace(std::uint8_t* rows, std::uint32_t width, std::uint32_t height) {
  // Stored row k belongs at picture row target[k]: the four passes of every 8th row from
  // 0, every 8th from 4, every 4th from 2 and every 2nd from 1. The rows are moved in
  // place, one cycle of the permutation at a time, through a single spare row.
  std::vector<std::uint32_t> source(height);  // picture row -> stored row
  std::uint32_t k = 0;
  static constexpr struct { std::uint32_t First, Step; } kPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& pass : kPasses)
    for (std::uint32_t y = pass.First; y < height; y += pass.Step) source[y] = k++;
  std::vector<std::uint8_t> spare(width);
  std::vector<bool> placed(height, false);
  const auto row = [rows, width](std::uint32_t i) { return rows + std::size_t{width} * i; };
  for (std::uint32_t start = 0; start < height; ++start) {
    if (placed[start] || source[start] == start) continue;
    std::memcpy(spare.data(), row(start), width);
    std::uint32_t y = start;
    while (source[y] != start) {
      std::memcpy(row(y), row(source[y]), width);
      placed[y] = true;
      y = source[y];
    }
    std::memcpy(row(y), spare.data(), width);
    placed[y] = true;
  }
}

// Compressed data beyond this is not gathered: the decoder counts in 32-bit signed sizes.
constexpr std::int64_t kMaxCompressedBytes = std::numeric_limits<std::int32_t>::max() - 255;

}  // namespace

bool TGIFGraphic::CanReadStream(TStream& stream) {
  const std::int64_t position = stream.Position();
  bool result = false;
  if (stream.Remaining() > 22) {
    std::uint8_t signature[3];
    result = stream.Read(signature, 3) == 3 && HasSignature(signature);
  }
  stream.SetPosition(position);
  return result;
}

bool TGIFGraphic::ReadImageInfo(TStream& stream, std::uint32_t imageIndex) {
  TGraphicExGraphic::ReadImageInfo(stream, imageIndex);
  const THeader header = ReadHeader(stream);
  if (!HasSignature(header.Bytes)) return false;
  FImageInfo.FormatVersion = VersionNumber(header.Bytes + 3);
  FImageInfo.Scheme = lyIndexed;
  FImageInfo.SampleCount = 1;
  FImageInfo.SampleBits = 8;
  FImageInfo.CompressionKind = ckLZW;

  const TScreenDescriptor screen = ReadScreenDescriptor(stream);
  if (screen.Flags & kColorTableFlag) {
    FImageInfo.SampleBits = static_cast<std::uint8_t>((screen.Flags & kTableSizeMask) + 1);
    Skip(stream, 3 * std::int64_t{TableEntries(screen.Flags)});
  }
  if (FindNextBlock(stream) == kImageDescriptor) {
    const TImageDescriptor image = ReadImageDescriptor(stream);
    FImageInfo.ImageWidth = image.Width != 0 ? image.Width : screen.Width;
    FImageInfo.ImageHeight = image.Height != 0 ? image.Height : screen.Height;
    FImageInfo.HasLocalPalette = (image.Flags & kColorTableFlag) != 0;
    FImageInfo.IsInterlaced = (image.Flags & kInterlacedFlag) != 0;
    if (FImageInfo.HasLocalPalette)
      FImageInfo.SampleBits = static_cast<std::uint8_t>((image.Flags & kTableSizeMask) + 1);
  }
  FImageInfo.PixelBits = static_cast<std::uint8_t>(FImageInfo.SampleCount * FImageInfo.SampleBits);
  return true;
}

void TGIFGraphic::LoadFromStream(TStream& stream) {
  StartLoading(stream, "GIF");
  stream.SetPosition(FStartPosition);
  StartProgress();

  ReadHeader(stream);
  SetPixelFormat(pf8bit);  // the default 8-bit palette until a colour table replaces it
  const TScreenDescriptor screen = ReadScreenDescriptor(stream);
  if (screen.Flags & kColorTableFlag) SetPalette(ReadColorTable(stream, screen.Flags));

  FTransparentIndex.reset();
  const std::uint8_t block = FindNextBlock(stream, &FTransparentIndex);
  StageProgress(psEnding);
  if (block != kImageDescriptor) {  // no image before the trailer: 0 x 0 pixels
    if (FTarget != nullptr) TakeTarget(0, 0);
    return;
  }

  StageProgress(psStarting, GraphicStrings::SLoadingData);
  const TImageDescriptor image = ReadImageDescriptor(stream);
  const std::uint32_t width = FImageInfo.ImageWidth;
  const std::uint32_t height = FImageInfo.ImageHeight;
  // The pixel buffer has a spare row for strings that run past the wanted pixels. A size
  // no bitmap may take is refused here, before anything is gathered or decoded.
  const auto pixelBytes = CheckedMul(width, std::uint64_t{height} + 1);
  if (!pixelBytes || *pixelBytes > kMaxBitmapBytes || !WithinPixelCap(width, height))
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  if (image.Flags & kColorTableFlag) SetPalette(ReadColorTable(stream, image.Flags));

  const std::uint8_t minCodeSize = ReadByte(stream);

  // Measure the data sub-blocks: the declared sizes count, also where the file ends
  // inside one.
  const std::int64_t dataStart = stream.Position();
  std::int64_t packedSize = 0;
  for (;;) {
    std::uint8_t size;
    if (stream.Read(&size, 1) != 1 || size == 0) break;
    if (packedSize + size > kMaxCompressedBytes) break;
    packedSize += size;
    Skip(stream, size);
  }

  TBuffer packed = ZeroedBuffer(static_cast<std::size_t>(packedSize));
  // Pixels the data never reaches stay 0.
  TBuffer pixels;
  if (FTarget == nullptr) pixels = ZeroedBuffer(static_cast<std::size_t>(*pixelBytes));

  // Gather them. A file that ends inside a sub-block leaves the rest of the buffer 0.
  stream.SetPosition(dataStart);
  std::int64_t gathered = 0;
  for (;;) {
    std::uint8_t size;
    if (stream.Read(&size, 1) != 1 || size == 0) break;
    const std::int64_t want = std::min<std::int64_t>(size, packedSize - gathered);
    if (want <= 0) break;
    gathered += static_cast<std::int64_t>(stream.Read(packed.get() + gathered, static_cast<std::size_t>(want)));
    if (gathered >= packedSize) break;
  }

  if (FTarget != nullptr) {
    TakeTarget(width, height);
    const auto count = static_cast<std::size_t>(std::uint64_t{width} * height);
    if (count > 0) {
      std::uint8_t* const base = FTarget->ScanLine(0);
      std::uint8_t* indices = base + 3 * count;
      std::memset(indices, 0, count);
      {
        TGIFLZWDecoder decoder(minCodeSize);
        // Strings running past the last pixel are cut off: only the pixels are kept.
        decoder.SetDestinationCapacity(static_cast<std::int64_t>(count));
        std::uint8_t* source = packed.get();
        std::uint8_t* dest = indices;
        decoder.Decode(source, dest, static_cast<std::int32_t>(packedSize), static_cast<std::int32_t>(count));
      }
      packed.reset();
      NextStage(GraphicStrings::STransfering);
      if (FImageInfo.IsInterlaced) Deinterlace(indices, width, height);

      std::array<std::uint32_t, 256> lut{};  // blue, green, red, 0; black beyond the palette
      const TPalette& palette = Palette();
      for (std::size_t i = 0; i < std::min<std::size_t>(palette.size(), 256); ++i)
        lut[i] = palette[i].peBlue | std::uint32_t{palette[i].peGreen} << 8 | std::uint32_t{palette[i].peRed} << 16;
      const auto h = static_cast<std::int32_t>(height);
      const auto w = static_cast<std::int32_t>(width);
      for (std::int32_t y = 0; y < h; ++y, indices += width) {
        if (*FOnIndexRow) (*FOnIndexRow)(y, indices, w);
        std::uint8_t* out = base + std::size_t{4} * width * static_cast<std::size_t>(y);
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint32_t v = lut[indices[x]];
          std::memcpy(out + 4 * x, &v, 4);
        }
        if (!FImageInfo.IsInterlaced) RowProgress(y, h);
      }
      if (FImageInfo.IsInterlaced)
        for (std::int32_t y = 1; y < h; y += 2) RowProgress(std::int64_t{y} + 2, h);
    } else {
      NextStage(GraphicStrings::STransfering);
    }
    StageProgress(psEnding);
    return;
  }

  {
    TGIFLZWDecoder decoder(minCodeSize);
    decoder.SetDestinationCapacity(static_cast<std::int64_t>(*pixelBytes));
    std::uint8_t* source = packed.get();
    std::uint8_t* dest = pixels.get();
    decoder.Decode(source, dest, static_cast<std::int32_t>(packedSize),
                   static_cast<std::int32_t>(std::uint64_t{width} * height));
  }
  packed.reset();
  NextStage(GraphicStrings::STransfering);

  // The bitmap takes the image's size only now, when the compressed data is gone and
  // every row is about to be written: no fill, and less memory at its peak.
  NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), pf8bit, false);

  // Rows in the order they are stored; pixel values beyond the palette are kept as
  // decoded and show as black.
  const std::uint8_t* row = pixels.get();
  const auto h = static_cast<std::int32_t>(height);
  if (width > 0 && h > 0) {
    if (!FImageInfo.IsInterlaced) {
      for (std::int32_t y = 0; y < h; ++y, row += width) {
        std::memcpy(ScanLine(y), row, width);
        RowProgress(y, h);
      }
    } else {
      static constexpr struct { std::int32_t First, Step; } kPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::int32_t y = kPasses[pass].First; y < h; y += kPasses[pass].Step, row += width) {
          std::memcpy(ScanLine(y), row, width);
          if (pass == 3) RowProgress(std::int64_t{y} + 2, h);
        }
      }
    }
  }
  StageProgress(psEnding);
}

// The file is read: from here on the picture takes the image.
void TGIFGraphic::TakeTarget(std::uint32_t width, std::uint32_t height) {
  (*FPrepareTarget)(*FTarget);
  if (FTarget->BitsPerPixel() != 32) throw EInternalError(GraphicStrings::SGifTargetNot32Bit);
  FTarget->NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), FTarget->PixelFormat(), false);
}

void TGIFGraphic::LoadFromFileInto(const std::string& fileName, TBitmap& picture,
                                   const std::function<void(TBitmap&)>& prepare, const TIndexRowEvent& onIndexRow) {
  FTarget = &picture;
  FPrepareTarget = &prepare;
  FOnIndexRow = &onIndexRow;
  struct TReset {
    TGIFGraphic& Reader;
    ~TReset() {
      Reader.FTarget = nullptr;
      Reader.FPrepareTarget = nullptr;
      Reader.FOnIndexRow = nullptr;
    }
  } reset{*this};
  LoadFromFile(fileName);
}

}  // namespace morvane
