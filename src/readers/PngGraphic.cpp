#include "PngGraphic.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

#include "Checked.h"
#include "GraphicStrings.h"
#include "LargeBlock.h"

namespace morvane {

namespace {

constexpr const char* kFormatName = "PNG";
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Chunk data lengths beyond the PNG limit of 2^31 - 1 are refused before anything is
// read or allocated.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// A run of image data chunks of at most this many bytes is joined and inflated in one
// call by libdeflate, about twice as fast as zlib; longer runs are inflated as they are
// read, without holding their data.
constexpr std::uint64_t kMaxJoinedBytes = std::uint64_t{1} << 20;

[[noreturn]] void RaiseInvalid(const char* pattern) {
  throw EInvalidGraphic(FormatMessage(pattern, {kFormatName}));
}

// Adam7: first row, first column, row step, column step, mask of the columns supplied in
// each group of eight (bit 7 is column 0).
struct TAdam7Pass {
  std::uint32_t Row, Column, RowStep, ColumnStep;
  std::uint8_t Mask;
};
constexpr TAdam7Pass kAdam7[7] = {
    {0, 0, 8, 8, 0x80}, {0, 4, 8, 8, 0x08}, {4, 0, 8, 4, 0x88}, {0, 2, 4, 4, 0x22},
    {2, 0, 4, 2, 0xAA}, {0, 1, 2, 2, 0x55}, {1, 0, 2, 1, 0xFF}};

// A grey sample of tRNS or bKGD brought to the level the bitmap's grey palette uses.
// Samples beyond the range of the bit depth are clamped to its maximum, so that the
// scaling of 2-bit samples cannot overflow 16 bits.
std::uint8_t GrayLevel(std::uint16_t v, std::uint8_t bitDepth) {
  switch (bitDepth) {
    case 2: return static_cast<std::uint8_t>(WordMulDiv(std::min<std::uint16_t>(v, 3), 15, 3));
    case 16: return static_cast<std::uint8_t>(WordMulDiv(v, 255, 65535));
    default: return static_cast<std::uint8_t>(v & 0xFF);
  }
}

// A colour sample of tRNS or bKGD: scaled at 16 bits, its low byte otherwise.
inline std::uint8_t ColorLevel(std::uint16_t v, std::uint8_t bitDepth) {
  return bitDepth == 16 ? static_cast<std::uint8_t>(WordMulDiv(v, 255, 65535))
                        : static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Row arithmetic

std::optional<std::uint64_t> TPNGGraphic::RowSize(std::uint64_t width, std::uint8_t bitDepth,
                                                  std::int32_t factor) {
  // width < 2^32 and bitDepth <= 255: the product and the sum stay far below 2^64.
  const std::uint64_t packed = (width * bitDepth + 7) / 8;
  const auto bytes = CheckedMul(packed, static_cast<std::uint64_t>(std::max(factor, 1)));
  if (!bytes || *bytes >= kMaxPngRowBytes) return std::nullopt;
  return *bytes + 1;
}

// ---------------------------------------------------------------------------------------
// Chunk layer

bool TPNGGraphic::CanReadStream(TStream& stream) {
  const std::int64_t position = stream.Position();
  bool result = false;
  if (stream.Size() - position > 8) {
    std::uint8_t bytes[8];
    result = stream.Read(bytes, 8) == 8 && std::memcmp(bytes, kSignature, 8) == 0;
  }
  stream.SetPosition(position);
  return result;
}

bool TPNGGraphic::ChunkIs(const TPNGChunkHeader& header, const char* typeCode) {
  for (int i = 0; i < 4; ++i)
    if ((header.TypeCode[i] & ~0x20) != (static_cast<std::uint8_t>(typeCode[i]) & ~0x20)) return false;
  return true;
}

void TPNGGraphic::RaiseFault(TDataFault fault) {
  switch (fault) {
    case TDataFault::ChunkTooLong: RaiseInvalid(GraphicStrings::SInvalidImage);
    case TDataFault::ShortRead: throw EReadError(PlatformStrings::SReadError);
    case TDataFault::NoMemory: throw EOutOfResources(PlatformStrings::SInvalidImageSize);
    case TDataFault::BadCrc: RaiseInvalid(GraphicStrings::SInvalidCRC);
    case TDataFault::ExtraData: RaiseInvalid(GraphicStrings::SExtraCompressedData);
    case TDataFault::Corrupt:
    case TDataFault::None:  // never raised: RaiseOnFault passes it by
      break;
  }
  RaiseInvalid(GraphicStrings::SCompressionError);
}

// Exactly count bytes, as the stream's ReadBuffer reads them, but answering false where
// that raises.
bool TPNGGraphic::ReadExactly(void* buffer, std::size_t count) {
  return count == 0 || FInputStream->Read(buffer, count) == count;
}

// The next chunk's header into FChunkHeader, and the running CRC started over its type.
TPNGGraphic::TDataFault TPNGGraphic::TryReadChunkHead() {
  std::uint8_t bytes[8];
  if (!ReadExactly(bytes, 8)) return TDataFault::ShortRead;
  FChunkHeader.DataLength = ReadBE32(bytes);
  std::memcpy(FChunkHeader.TypeCode.data(), bytes + 4, 4);
  FRunningCrc = static_cast<std::uint32_t>(libdeflate_crc32(0, FChunkHeader.TypeCode.data(), 4));
  return TDataFault::None;
}

// Reads the current chunk's data into dest and checks its CRC (libdeflate's crc32, the
// same sum as zlib's, several times faster).
TPNGGraphic::TDataFault TPNGGraphic::TryReadChunkDataInto(std::uint8_t* dest) {
  const std::uint32_t length = FChunkHeader.DataLength;
  std::uint8_t stored[4];
  if (!ReadExactly(dest, length) || !ReadExactly(stored, 4)) return TDataFault::ShortRead;
  FRunningCrc = static_cast<std::uint32_t>(libdeflate_crc32(FRunningCrc, dest, length));
  return FRunningCrc == ReadBE32(stored) ? TDataFault::None : TDataFault::BadCrc;
}

TPNGGraphic::TDataFault TPNGGraphic::TryReadChunkBody() {
  const std::uint32_t length = FChunkHeader.DataLength;
  // Never allocate for data the stream cannot hold: a length beyond what remains fails as
  // the short read it would be.
  if (length > kMaxChunkLength) return TDataFault::ChunkTooLong;
  if (static_cast<std::int64_t>(length) + 4 > FInputStream->Remaining()) return TDataFault::ShortRead;
  if (length > FChunkCapacity) {
    try {
      FChunkData = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    } catch (const std::bad_alloc&) {
      FChunkCapacity = 0;
      FChunkSize = 0;
      return TDataFault::NoMemory;
    }
    FChunkCapacity = length;
  }
  FChunkSize = length;
  FIdatPending = false;  // the buffer no longer holds what zlib had left unread
  return TryReadChunkDataInto(FChunkData.get());
}

// The current chunk, when it is image data: its data read into FChunkData and checked,
// then the next chunk's header read, and read is true. At any other chunk nothing is read.
TPNGGraphic::TDataFault TPNGGraphic::TryReadImageDataChunk(bool& read) {
  read = false;
  if (!MatchesChunk("IDAT")) return TDataFault::None;
  if (const TDataFault fault = TryReadChunkBody(); fault != TDataFault::None) return fault;
  if (const TDataFault fault = TryReadChunkHead(); fault != TDataFault::None) return fault;
  read = true;
  return TDataFault::None;
}

bool TPNGGraphic::ReadImageDataChunk() {
  bool read = false;
  RaiseOnFault(TryReadImageDataChunk(read));
  return read;
}

void TPNGGraphic::SkipChunk() {
  FInputStream->Seek(static_cast<std::int64_t>(FChunkHeader.DataLength) + 4, soCurrent);
}

// Moves place on to the next chunk's head, read without its data or CRC; false when the
// stream holds no whole head there. The chunk loop steps from chunk to chunk the same
// way, whether it reads a chunk's data or passes over it.
bool TPNGGraphic::NextChunkHead(TChunkPlace& place) {
  const auto next = CheckedAdd(static_cast<std::uint64_t>(place.At), std::uint64_t{place.Head.DataLength} + 4);
  const std::int64_t size = FInputStream->Size();
  if (!next || *next > static_cast<std::uint64_t>(size) || static_cast<std::uint64_t>(size) - *next < 8) return false;
  std::uint8_t bytes[8];
  FInputStream->SetPosition(static_cast<std::int64_t>(*next));
  if (!ReadExactly(bytes, 8)) return false;
  place.At = static_cast<std::int64_t>(*next) + 8;
  place.Head.DataLength = ReadBE32(bytes);
  std::memcpy(place.Head.TypeCode.data(), bytes + 4, 4);
  return true;
}

// Whether, after the image data chunks from place on, the chunk loop can come upon
// another run of them before IEND. The heads alone answer, so the answer may be yes for a
// run that a fault in between keeps the loop from reaching, never no for one it reaches.
// The reader's position is put back.
bool TPNGGraphic::ImageDataAfterRun(TChunkPlace place) {
  const std::int64_t resume = FInputStream->Position();
  bool more = true;
  while (more && ChunkIs(place.Head, "IDAT")) more = NextChunkHead(place);  // the rest of this run
  bool later = false;
  while (more && !later && !ChunkIs(place.Head, "IEND")) {
    more = NextChunkHead(place);
    later = more && ChunkIs(place.Head, "IDAT");
  }
  FInputStream->SetPosition(resume);
  return later;
}

// ---------------------------------------------------------------------------------------
// Image properties

bool TPNGGraphic::ReadImageInfo(TStream& stream, std::uint32_t imageIndex) {
  TGraphicExGraphic::ReadImageInfo(stream, imageIndex);
  FInputStream = &stream;

  std::uint8_t signature[8];
  stream.ReadBuffer(signature, 8);
  if (std::memcmp(signature, kSignature, 8) != 0) return false;

  ReadChunkHead();
  if (!MatchesChunk("IHDR")) return false;
  FImageInfo.Flags.Include(ifBigEndian);
  ReadChunkBody();
  // A header shorter than its 13 bytes of fields is no PNG header.
  if (FChunkSize < 13) return false;
  const std::uint8_t* ihdr = FChunkData.get();
  const std::uint32_t width = ReadBE32(ihdr), height = ReadBE32(ihdr + 4);
  // Zero sizes are no image; sizes beyond the PNG limit of 2^31 - 1 are refused too.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;

  FImageInfo.ImageWidth = width;
  FImageInfo.ImageHeight = height;
  FImageInfo.CompressionKind = ihdr[10] == 0 ? ckDeflate : ckUnknown;
  FImageInfo.SampleBits = ihdr[8];
  switch (ihdr[9]) {
    case 0: FImageInfo.Scheme = lyGray; FImageInfo.SampleCount = 1; break;
    case 2: FImageInfo.Scheme = lyRGB; FImageInfo.SampleCount = 3; break;
    case 3: FImageInfo.Scheme = lyIndexed; FImageInfo.SampleCount = 1; break;
    case 4: FImageInfo.Scheme = lyGrayAlpha; FImageInfo.SampleCount = 1; break;
    case 6: FImageInfo.Scheme = lyRGBA; FImageInfo.SampleCount = 4; break;
    default: FImageInfo.Scheme = lyUnknown; FImageInfo.SampleCount = 1; break;
  }
  FImageInfo.PixelBits = static_cast<std::uint8_t>(FImageInfo.SampleCount * FImageInfo.SampleBits);
  FImageInfo.FilterMethod = ihdr[11];
  FImageInfo.IsInterlaced = ihdr[12] != 0;
  FImageInfo.WithAlpha =
      FImageInfo.Scheme == lyGrayAlpha || FImageInfo.Scheme == lyRGBA || FImageInfo.Scheme == lyBGRA;

  // The gamma, when a gAMA chunk comes before IEND.
  for (;;) {
    ReadChunkHead();
    if (MatchesChunk("gAMA")) {
      ReadChunkBody();
      // A gAMA chunk too short for its value is checked and otherwise ignored.
      if (FChunkSize >= 4) FImageInfo.SourceGamma = static_cast<float>(ReadBE32(FChunkData.get()) / 100000.0);
      return true;
    }
    SkipChunk();
    if (MatchesChunk("IEND")) return true;
  }
}

// ---------------------------------------------------------------------------------------
// Colours

std::int32_t TPNGGraphic::ConfigureColors(std::uint8_t colorType, std::uint8_t bitDepth) {
  // Per colour type: accepted depths, layouts and sample counts of both sides, target
  // depth, whether a grey ramp is made, and the bytes of one pixel.
  bool accepted = false;
  TColorLayout source = lyUnknown, target = lyUnknown;
  std::uint8_t sourceCount = 1, targetCount = 1, targetBits = 8;
  bool grayRamp = false;
  std::int32_t stride = 1;
  switch (colorType) {
    case 0:
      accepted = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
      source = target = lyGray;
      targetBits = bitDepth == 2 ? 4 : bitDepth == 16 ? 8 : bitDepth;
      grayRamp = true;
      stride = (bitDepth + 7) / 8;
      break;
    case 2:
      accepted = bitDepth == 8 || bitDepth == 16;
      source = lyRGB;
      target = lyBGR;
      sourceCount = targetCount = 3;
      stride = bitDepth * 3 / 8;
      break;
    case 3:
      accepted = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
      source = target = lyIndexed;
      targetBits = bitDepth == 2 ? 4 : bitDepth;
      stride = 1;
      break;
    case 4:
      accepted = bitDepth == 8 || bitDepth == 16;
      source = lyGrayAlpha;
      target = lyIndexed;
      grayRamp = true;
      stride = bitDepth * 2 / 8;
      break;
    case 6:
      accepted = bitDepth == 8 || bitDepth == 16;
      source = lyRGBA;
      target = lyBGRA;
      sourceCount = targetCount = 4;
      stride = bitDepth * 4 / 8;
      break;
    default:
      break;
  }
  if (!accepted) RaiseInvalid(GraphicStrings::SInvalidColorFormat);

  TColorManager& mgr = *FColorMgr;
  mgr.SetSourceLayout(source);
  mgr.SetTargetLayout(target);
  mgr.SetSourceSampleCount(sourceCount);
  mgr.SetTargetSampleCount(targetCount);
  mgr.SetSourceSampleBits(bitDepth);
  mgr.SetTargetSampleBits(targetBits);
  SetPixelFormat(mgr.TargetBitmapFormat());
  if (grayRamp) FPaletteHandle = mgr.BuildGrayPalette(false);
  FColorsConfigured = true;
  return std::max(stride, 1);
}

void TPNGGraphic::ReadBackgroundChunk(const TPNGHeader& header) {
  ReadChunkBody();
  // Chunks too short for their fields are checked and otherwise ignored.
  const std::uint8_t* data = FChunkData.get();
  switch (header.ColorType) {
    case 2:
    case 6:
      if (FChunkSize < 6) return;
      FFillColor = RGBColor(ColorLevel(ReadBE16(data), header.BitDepth),
                            ColorLevel(ReadBE16(data + 2), header.BitDepth),
                            ColorLevel(ReadBE16(data + 4), header.BitDepth));
      break;
    case 0:
    case 4: {
      // A grey level brought to 0..255, as the grey palette shows it.
      if (FChunkSize < 2) return;
      const std::uint16_t v = ReadBE16(data);
      std::uint8_t level;
      switch (header.BitDepth) {
        case 1: level = (v & 1) ? 255 : 0; break;
        case 2: level = static_cast<std::uint8_t>(std::min<std::uint16_t>(v, 3) * 85); break;
        case 4: level = static_cast<std::uint8_t>(std::min<std::uint16_t>(v, 15) * 17); break;
        case 16: level = static_cast<std::uint8_t>(WordMulDiv(v, 255, 65535)); break;
        default: level = static_cast<std::uint8_t>(v & 0xFF); break;
      }
      FFillColor = RGBColor(level, level, level);
      break;
    }
    case 3: {
      // The palette entry of the index, when the palette has it; else the fill stays.
      if (FChunkSize < 1) return;
      // At bit depth 2 the palette was spread to 16 entries: index v sits at 5 v.
      const TPalette* palette = FPaletteHandle ? &*FPaletteHandle : nullptr;
      const std::size_t index = header.BitDepth == 2 ? std::size_t{data[0]} * 5 : data[0];
      if (palette && index < palette->size()) {
        const TPaletteEntry& e = (*palette)[index];
        FFillColor = RGBColor(e.peRed, e.peGreen, e.peBlue);
      }
      break;
    }
    default:
      break;
  }
}

void TPNGGraphic::ReadTransparencyChunk(const TPNGHeader& header) {
  ReadChunkBody();
  const std::uint8_t* data = FChunkData.get();
  // The stored values, for gathering the picture's opacity.
  if (header.ColorType == 3) {
    FPaletteAlpha.fill(255);
    std::memcpy(FPaletteAlpha.data(), data, std::min<std::size_t>(FChunkSize, 256));
    FHasTransparency = true;
  } else if ((header.ColorType == 0 && FChunkSize >= 2) || (header.ColorType == 2 && FChunkSize >= 6)) {
    for (std::size_t i = 0; i < (header.ColorType == 0 ? 1u : 3u); ++i) FTransparentSamples[i] = ReadBE16(data + 2 * i);
    FHasTransparency = true;
  }
  switch (header.ColorType) {
    case 0: {
      if (FChunkSize < 2) return;
      const std::uint8_t level = GrayLevel(ReadBE16(data), header.BitDepth);
      FKeyColor = TColor{level} * 0x010101;
      break;
    }
    case 2:
      if (FChunkSize < 6) return;
      FKeyColor = RGBColor(ColorLevel(ReadBE16(data), header.BitDepth),
                           ColorLevel(ReadBE16(data + 2), header.BitDepth),
                           ColorLevel(ReadBE16(data + 4), header.BitDepth));
      break;
    default:
      break;  // alpha images carry their own transparency; palette entries are not used
  }
}

// ---------------------------------------------------------------------------------------
// Loading

void TPNGGraphic::LoadFromStream(TStream& stream) {
  // The chunk buffer goes when the load ends, however it ends.
  struct TChunkDataRelease {
    TPNGGraphic& Self;
    ~TChunkDataRelease() {
      Self.FChunkData.reset();
      Self.FChunkCapacity = Self.FChunkSize = 0;
      Self.FIdatPending = false;
    }
  } release{*this};

  FColorsConfigured = false;
  FIdatPending = false;
  StartLoading(stream, kFormatName);

  stream.SetPosition(static_cast<std::int64_t>(FStartPosition) + 8);
  StartProgress();

  FPaletteHandle.reset();
  FFillColor = clWhite;
  FKeyColor = clNone;
  FAlpha.Clear();
  FHasTransparency = false;

  ReadChunkHead();
  FColorMgr->SetSourceFlags(TRowFlags(rfSwapBytes));

  try {
    ReadChunkBody();
    // ReadImageInfo accepted this header from the same stream, so its 13 bytes are there.
    if (FChunkSize < 13) throw EInternalError(GraphicStrings::SPngHeaderChanged);
    const std::uint8_t* ihdr = FChunkData.get();
    TPNGHeader header;
    header.Width = ReadBE32(ihdr);
    header.Height = ReadBE32(ihdr + 4);
    header.BitDepth = ihdr[8];
    header.ColorType = ihdr[9];
    header.Compression = ihdr[10];
    header.Filter = ihdr[11];
    header.Interlaced = ihdr[12];

    if (FImageInfo.CompressionKind != ckDeflate)
      throw EInvalidGraphic(FormatMessage(GraphicStrings::SUnsupportedFeature,
                                          {GraphicStrings::SCompressionScheme, kFormatName}));
    FInflater = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
    FInflater->DecodeInit();

    for (;;) {
      ReadChunkHead();
      if (MatchesChunk("IDAT")) {
        StageProgress(psEnding);  // closes "Preparing..."
        DecodeImageData(header);
        // The chunk after the run is passed over below, whatever its type.
      } else if (MatchesChunk("PLTE")) {
        if (FChunkHeader.DataLength % 3 != 0) RaiseInvalid(GraphicStrings::SInvalidPalette);
        ReadChunkBody();
        if (header.ColorType == 3) {
          FPixelStride = ConfigureColors(3, header.BitDepth);
          FPaletteHandle = FColorMgr->BuildColorPalette(static_cast<const void*>(FChunkData.get()),
                                                        plInterleaved8x3, FChunkHeader.DataLength / 3, false);
        }
        continue;
      } else if (MatchesChunk("gAMA")) {
        ReadChunkBody();
        // A gAMA chunk too short for its value is checked and otherwise ignored.
        if (FChunkSize >= 4) {
          const double gamma = ReadBE32(FChunkData.get()) / 100000.0;
          FColorMgr->SetupGamma(static_cast<float>(gamma), 2.2f);
          FColorMgr->SetTargetFlags(FColorMgr->TargetFlags() + rfGamma);
          FImageInfo.Flags.Include(ifGammaApplied);
        }
        continue;
      } else if (MatchesChunk("bKGD")) {
        ReadBackgroundChunk(header);
        continue;
      } else if (MatchesChunk("tRNS")) {
        ReadTransparencyChunk(header);
        continue;
      }
      SkipChunk();
      if (MatchesChunk("IEND")) break;
      if ((FChunkHeader.TypeCode[0] & 0x20) == 0)
        throw EInvalidGraphic(GraphicStrings::SUnknownCriticalChunk);
    }
  } catch (...) {
    try {
      ClosingActions();
    } catch (const Exception&) {
      // The first error is the one to report.
    }
    throw;
  }
  ClosingActions();
}

void TPNGGraphic::ClosingActions() {
  FFillRow.reset();
  FChunkData.reset();
  FChunkCapacity = FChunkSize = 0;
  FIdatPending = false;
  if (FInflater) {
    std::unique_ptr<TLZ77Decoder> inflater = std::move(FInflater);
    inflater->DecodeEnd();
  }
  StageProgress(psEnding);
}

// ---------------------------------------------------------------------------------------
// Image data

void TPNGGraphic::FillRows(std::int32_t first, std::int32_t last) {
  const std::size_t rowBytes = RowBytes();
  for (std::int32_t y = first; y < last; ++y) {
    if (FFillRow) {
      std::memcpy(ScanLine(y), FFillRow.get(), rowBytes);
    } else {
      std::memset(ScanLine(y), 0, rowBytes);
      FillRect(TRect{0, y, Width(), y + 1}, FFillColor);
    }
  }
}

void TPNGGraphic::DecodeImageData(const TPNGHeader& header) {
  StageProgress(psStarting, GraphicStrings::STransfering);
  if (!FColorsConfigured) FPixelStride = ConfigureColors(header.ColorType, header.BitDepth);
  if (FPaletteHandle) {
    SetPalette(std::move(*FPaletteHandle));
    FPaletteHandle.reset();
  }

  const auto width = static_cast<std::int32_t>(header.Width);
  const auto height = static_cast<std::int32_t>(header.Height);
  const std::int32_t factor = header.BitDepth == 16 ? FPixelStride / 2 : FPixelStride;
  const auto rowSize = RowSize(header.Width, header.BitDepth, factor);
  if (!rowSize) throw EOutOfResources(PlatformStrings::SInvalidImageSize);

  // A straight picture whose filtered rows are about as long as the bitmap's is inflated
  // whole into the bitmap's own storage, behind where its rows go: row y's data starts
  // at start + y * rowSize, never before the end of bitmap row y, so each row is undone
  // in place (its prior row still intact) and then written to its place.
  const std::size_t bufferSize = static_cast<std::size_t>(*rowSize);
  const std::uint64_t bitmapRow = RowBytesFor(header.Width, BitsPerPixelOf(PixelFormat()));
  const std::uint64_t lines = header.Height;
  std::size_t wholeStart = 0, wholeSpan = 0, wholeBytes = 0;
  // Only a run whose stream is fresh: a later run continues a stream already under way,
  // which a failed try could not put back.
  if (header.Interlaced != 1 && FInflater->Fresh()) {
    const auto behind = bitmapRow > bufferSize ? CheckedMul(bitmapRow - bufferSize, lines - 1) : std::uint64_t{0};
    const auto data = CheckedMul(std::uint64_t{bufferSize}, lines);
    const auto rows = CheckedMul(bitmapRow, lines);
    const auto first = behind ? CheckedAdd(bitmapRow, *behind) : std::nullopt;
    const auto span = first && data ? CheckedAdd(*first, *data) : std::nullopt;
    const auto room = rows ? CheckedAdd(*rows, 2 * std::uint64_t{bufferSize} + lines) : std::nullopt;
    if (span && room && *span <= *room) {
      wholeStart = static_cast<std::size_t>(*first);
      wholeSpan = static_cast<std::size_t>(*span);
      wholeBytes = static_cast<std::size_t>(*data);
    }
  }
  const TInflateChoice choice = wholeSpan != 0 ? ChooseInflateWay() : TInflateChoice{};

  // Fresh storage in the configured format and palette, every row cleared with the fill
  // colour before it is written. Rows are cleared one at a time just before they are
  // decoded (they are then in the cache), and all at once for interlaced images.
  NewImage(width, height, PixelFormat(), false, wholeSpan);
  // Interlaced images and those below 8 bits per pixel copy a cleared row; straight rows
  // of whole bytes only need their padding zeroed, since the conversion writes every
  // pixel byte.
  const std::size_t bitmapRowBytes = RowBytes();
  if (header.Interlaced == 1 || BitsPerPixel() < 8) {
    FFillRow = std::make_unique<std::uint8_t[]>(bitmapRowBytes);
    std::uint8_t* last = ScanLine(height - 1);
    std::memset(last, 0, bitmapRowBytes);
    FillRect(TRect{0, height - 1, width, height}, FFillColor);
    std::memcpy(FFillRow.get(), last, bitmapRowBytes);
  }
  if (FKeyColor != clNone) {
    SetTransparentColor(FKeyColor);
    SetTransparent(true);
  }
  PrepareAlpha(header);

  // Two row buffers, zero-filled; the first row is built in the second so that its prior
  // row is all zero.
  // Each is placed so that the row after its filter byte starts on a 64-byte boundary,
  // which the filters and the copy into the bitmap prefer. A row is below kMaxPngRowBytes,
  // so their size cannot overflow.
  constexpr std::size_t kAlign = 64;
  const std::size_t slot = (bufferSize + kAlign - 1) / kAlign * kAlign + kAlign;
  std::unique_ptr<std::uint8_t[]> buffers;
  try {
    buffers = std::make_unique<std::uint8_t[]>(2 * slot + kAlign);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  }
  const auto base = reinterpret_cast<std::uintptr_t>(buffers.get());
  std::uint8_t* first = buffers.get() + ((kAlign - (base + 1) % kAlign) % kAlign);
  std::uint8_t* rows[2] = {first + slot, first};

  if (header.Interlaced == 1) {
    FillRows(0, height);
    DecodeInterlaced(header, rows, bufferSize);
  } else if (choice.Way == TInflateWay::Rows ||
             !DecodeStraightWhole(header, choice, rows[1], bufferSize, wholeStart, wholeBytes)) {
    DecodeStraight(header, rows, bufferSize);
  }

  // IDAT chunks that the rows did not need are checked, not inflated.
  FIdatPending = false;
  while (ReadImageDataChunk()) {
  }
  FFillRow.reset();
}

// The way a straight picture's run of image data is inflated whole, from the chunk heads
// ahead: a run that another can follow goes through the stream's own zlib state, since the
// later run continues from where the rows leave that state; a run short enough to hold is
// joined. A longer one is inflated by zlib as it is read, and asks about a later run only
// at its end: walking all its heads first would pass over the file's bytes once more.
TPNGGraphic::TInflateChoice TPNGGraphic::ChooseInflateWay() {
  const std::int64_t start = FInputStream->Position();
  TChunkPlace place{start, FChunkHeader};
  // The run's length, from the chunk heads alone, while it is short enough to join.
  std::uint64_t joined = 0;
  bool more = true;
  while (more && ChunkIs(place.Head, "IDAT")) {
    const auto sum = CheckedAdd(joined, place.Head.DataLength);
    if (!sum || *sum > kMaxJoinedBytes) {
      FInputStream->SetPosition(start);
      return {TInflateWay::WholeRaw, 0};
    }
    joined = *sum;
    more = NextChunkHead(place);
  }
  const bool later = more && ImageDataAfterRun(place);
  FInputStream->SetPosition(start);
  if (later) return {TInflateWay::WholeStream, 0};
  return {TInflateWay::Joined, joined};
}

// One unfiltered row of a straight picture into bitmap row y. The row is cleared just
// before it is converted. At 8 bits per pixel and more the converter writes every byte of
// the pixels, so only the padding after them needs it.
void TPNGGraphic::WriteRow(const TPNGHeader& header, const std::uint8_t* raw, std::int32_t y) {
  const auto width = static_cast<std::uint32_t>(header.Width);
  const std::size_t rowBytes = RowBytes();
  const unsigned bitsPerPixel = BitsPerPixel();
  const std::size_t clearFrom = bitsPerPixel >= 8 ? std::size_t{width} * (bitsPerPixel / 8) : 0;
  std::uint8_t* target = ScanLine(y);
  if (FFillRow)
    std::memcpy(target + clearFrom, FFillRow.get() + clearFrom, rowBytes - clearFrom);
  else if (rowBytes - clearFrom < 4)
    std::memset(target + rowBytes - 4, 0, 4);  // the padding is within the row's last word
  else
    std::memset(target + clearFrom, 0, rowBytes - clearFrom);
  FColorMgr->ConvertPixelRow(static_cast<const void*>(raw), target, width, 0xFF);
  if (FAlpha.Source == asPlane) GatherAlpha(header, raw, static_cast<std::uint32_t>(y), 0, 1, width);
  RowProgress(y, header.Height);
}

// The run's zlib stream inflated at once into the bitmap's storage from byte start on (total
// bytes: every filtered row), then every row undone in place and written. Only a stream
// that gives exactly the picture's rows without a fault takes this way: anything else (data
// cut short, a bad checksum, extra data, a faulty chunk) answers false with the reader put
// back at the run's first chunk, and the rows are then decoded one by one, which meets such
// data as it always has. The inflated bytes are the same either way, and so is the picture.
bool TPNGGraphic::DecodeStraightWhole(const TPNGHeader& header, TInflateChoice choice, const std::uint8_t* zeroRow,
                                      std::size_t rowSize, std::size_t start, std::size_t total) {
  const TChunkPlace first{FInputStream->Position(), FChunkHeader};
  const std::uint32_t firstCrc = FRunningCrc;
  std::uint8_t* const data = ScanLine(0) + start;
  // A way that cannot finish hands over to the next: a run that cannot be held is inflated
  // as it is read; one inflated apart from the stream's own state, with a later run to come,
  // again through that state; anything that fails, row by row.
  for (TInflateWay way = choice.Way;;) {
    const TWholeResult result = InflateWhole(way, data, total, choice.RunBytes);
    if (result == TWholeResult::Inflated) break;
    if (result == TWholeResult::NoRoom) {
      way = TInflateWay::WholeRaw;
      continue;
    }
    BackToRunStart(first, firstCrc);
    if (result == TWholeResult::Failed) return false;
    way = TInflateWay::WholeStream;
  }

  const auto height = static_cast<std::int32_t>(header.Height);
  const auto count = static_cast<std::int32_t>(rowSize - 1);
  const std::uint8_t* prior = zeroRow + 1;
  std::uint8_t* current = data;
  std::int32_t y = 0;
  try {
    for (; y < height; ++y, current += rowSize) {
      if (current[0] != 0) UndoFilter(current[0], current + 1, prior, FPixelStride, count);  // 0: none
      WriteRow(header, current + 1, y);
      prior = current + 1;
    }
  } catch (...) {
    FillRows(y, height);  // as row by row: the rows not reached get the fill colour
    throw;
  }
  return true;
}

// The reader put back at the run's first chunk, the stream's zlib state fresh, as before
// any way was tried.
void TPNGGraphic::BackToRunStart(const TChunkPlace& first, std::uint32_t crc) {
  FInputStream->SetPosition(first.At);
  FChunkHeader = first.Head;
  FRunningCrc = crc;
  FIdatPending = false;
  FInflater->DecodeInit();
}

void TPNGGraphic::DecodeStraight(const TPNGHeader& header, std::uint8_t* rows[2], std::size_t rowSize) {
  const auto height = static_cast<std::int32_t>(header.Height);
  const auto count = static_cast<std::int32_t>(rowSize - 1);
  std::int32_t y = 0;
  try {
    for (; y < height; ++y) {
      std::uint8_t* current = rows[0];
      InflateRowOrRaise(current, rowSize);
      UndoFilter(current[0], current + 1, rows[1] + 1, FPixelStride, count);
      WriteRow(header, current + 1, y);
      std::swap(rows[0], rows[1]);
    }
  } catch (...) {
    // The rows not reached still get the fill colour, as if cleared up front.
    FillRows(y, height);
    throw;
  }
}

void TPNGGraphic::DecodeInterlaced(const TPNGHeader& header, std::uint8_t* rows[2], std::size_t rowSize) {
  const std::uint32_t width = header.Width, height = header.Height;
  const std::int32_t factor = header.BitDepth == 16 ? FPixelStride / 2 : FPixelStride;
  for (int pass = 0; pass < 7; ++pass) {
    const TAdam7Pass& p = kAdam7[pass];
    if (width <= p.Column) continue;  // no pixels, no data
    const std::uint64_t w = (width - p.Column + p.ColumnStep - 1) / p.ColumnStep;
    // A pass is no wider than the picture, whose row size was accepted: never empty.
    const auto passRowSize = static_cast<std::size_t>(*RowSize(w, header.BitDepth, factor));
    // The first row of every pass has an all-zero prior row.
    std::memset(rows[1], 0, rowSize);
    for (std::uint32_t row = p.Row; row < height; row += p.RowStep) {
      std::uint8_t* current = rows[0];
      InflateRowOrRaise(current, passRowSize);
      UndoFilter(current[0], current + 1, rows[1] + 1, FPixelStride, static_cast<std::int32_t>(passRowSize - 1));
      FColorMgr->ConvertPixelRow(static_cast<const void*>(current + 1), ScanLine(static_cast<std::int32_t>(row)),
                                 width, p.Mask);
      if (FAlpha.Source == asPlane)
        GatherAlpha(header, current + 1, row, p.Column, p.ColumnStep, static_cast<std::uint32_t>(w));
      std::swap(rows[0], rows[1]);
      if (pass == 6) RowProgress(std::int64_t{row} + p.RowStep, height);
    }
  }
}

// Chooses where the picture's opacity goes: RGBA images keep it in the bitmap's fourth
// byte; grey with alpha and tRNS images get a plane, opaque until rows are gathered, so
// rows the data never reaches stay opaque like their fill colour.
void TPNGGraphic::PrepareAlpha(const TPNGHeader& header) {
  FAlpha.Clear();
  if (!FAlphaWanted) return;
  if (header.ColorType == 6) {
    FAlpha.Source = asFourthByte;
    return;
  }
  if (header.ColorType != 4 && !FHasTransparency) return;
  const auto bytes = CheckedMul(header.Width, header.Height);
  if (!bytes || *bytes > kMaxBitmapBytes) throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  FAlpha.Plane.assign(static_cast<std::size_t>(*bytes), 255);
  FAlpha.Source = asPlane;
}

// Opacities of one decoded row (before colour conversion): count pixels that belong at
// columns x0, x0 + step, ... of image row y.
void TPNGGraphic::GatherAlpha(const TPNGHeader& header, const std::uint8_t* raw, std::uint32_t y,
                              std::uint32_t x0, std::uint32_t step, std::uint32_t count) {
  std::uint8_t* out = FAlpha.Plane.data() + std::size_t{y} * header.Width + x0;
  const unsigned depth = header.BitDepth;
  // Sample i of a row of single samples at depths 1 to 16.
  const auto sample = [raw, depth](std::uint32_t i) -> std::uint16_t {
    switch (depth) {
      case 16: return ReadBE16(raw + 2 * std::size_t{i});
      case 8: return raw[i];
      default: {
        const std::uint32_t bit = i * depth;
        return static_cast<std::uint16_t>((raw[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1));
      }
    }
  };
  switch (header.ColorType) {
    case 4:  // grey, alpha: 16-bit alpha scaled as the colour conversion scales RGBA's
      for (std::uint32_t i = 0; i < count; ++i)
        out[std::size_t{i} * step] = depth == 16 ? static_cast<std::uint8_t>(ReadBE16(raw + 4 * std::size_t{i} + 2) / 257)
                                                 : raw[2 * std::size_t{i} + 1];
      break;
    case 3:
      for (std::uint32_t i = 0; i < count; ++i) out[std::size_t{i} * step] = FPaletteAlpha[sample(i) & 0xFF];
      break;
    case 0:
      for (std::uint32_t i = 0; i < count; ++i)
        out[std::size_t{i} * step] = sample(i) == FTransparentSamples[0] ? 0 : 255;
      break;
    case 2: {
      const std::size_t bytes = depth / 8;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = raw + 3 * bytes * i;
        const bool key = bytes == 2 ? ReadBE16(p) == FTransparentSamples[0] && ReadBE16(p + 2) == FTransparentSamples[1] &&
                                          ReadBE16(p + 4) == FTransparentSamples[2]
                                    : p[0] == FTransparentSamples[0] && p[1] == FTransparentSamples[1] &&
                                          p[2] == FTransparentSamples[2];
        out[std::size_t{i} * step] = key ? 0 : 255;
      }
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Inflating a run whole

TPNGGraphic::TWholeResult TPNGGraphic::InflateWhole(TInflateWay way, std::uint8_t* dest, std::size_t count,
                                                    std::uint64_t runBytes) {
  switch (way) {
    case TInflateWay::Joined: return InflateJoined(dest, count, runBytes);
    case TInflateWay::WholeRaw: return InflateWholeRaw(dest, count);
    case TInflateWay::WholeStream: return InflateWholeStream(dest, count);
    case TInflateWay::Rows: break;
  }
  return TWholeResult::Failed;  // the rows are decoded one by one
}

// A run of image data chunks small enough to hold, runBytes of data by its heads, is read
// whole (each chunk checked as ever) and inflated by libdeflate into dest. Inflated means
// the run held exactly one zlib stream of count bytes, which zlib would have given too.
TPNGGraphic::TWholeResult TPNGGraphic::InflateJoined(std::uint8_t* dest, std::size_t count, std::uint64_t runBytes) {
  const auto size = static_cast<std::size_t>(runBytes);  // at most kMaxJoinedBytes
  TLargeBlock data;
  try {
    data = AllocateLargeBlock(size);
  } catch (const std::bad_alloc&) {
    return TWholeResult::NoRoom;
  }
  std::size_t filled = 0;
  while (MatchesChunk("IDAT")) {
    if (FChunkHeader.DataLength > size - filled) return TWholeResult::Failed;
    if (TryReadChunkDataInto(data.get() + filled) != TDataFault::None) return TWholeResult::Failed;
    filled += FChunkHeader.DataLength;
    if (TryReadChunkHead() != TDataFault::None) return TWholeResult::Failed;
  }
  if (filled != size) return TWholeResult::Failed;

  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return TWholeResult::Failed;
  std::size_t in = 0, out = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(inflater.get(), data.get(), size, dest, count, &in, &out);
  if (result != LIBDEFLATE_SUCCESS || in != size || out != count) return TWholeResult::Failed;
  return TWholeResult::Inflated;
}

// The run's zlib stream inflated as it is read, into dest, with zlib taking the deflate
// data alone: its two header bytes and its Adler-32 trailer are checked here, the sum by
// libdeflate, several times faster than zlib's own pass over the output. Inflated only for
// a stream with a sound header that gives exactly count bytes, ends, and carries the right
// sum at the very end of a chunk, with no later run of image data to continue it.
TPNGGraphic::TWholeResult TPNGGraphic::InflateWholeRaw(std::uint8_t* dest, std::size_t count) {
  if (count > UINT32_MAX) return TWholeResult::Failed;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return TWholeResult::Failed;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&zs, inflateEnd);

  // The chunk's bytes not yet taken, and the next chunk's when they run out.
  const std::uint8_t* in = nullptr;
  std::size_t left = 0;
  const auto nextChunk = [&] {
    while (left == 0) {
      bool read = false;
      if (TryReadImageDataChunk(read) != TDataFault::None || !read) return false;
      in = FChunkData.get();
      left = FChunkSize;
    }
    return true;
  };
  // Header and trailer bytes, which may lie across chunks.
  const auto take = [&](std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!nextChunk()) return false;
      bytes[i] = *in++;
      --left;
    }
    return true;
  };

  // Deflate, a window of at most 32 KiB, no preset dictionary, check bits sound: what zlib
  // itself accepts with its default window.
  std::uint8_t head[2];
  if (!take(head, 2)) return TWholeResult::Failed;
  if ((head[0] & 0x0F) != Z_DEFLATED || (head[0] >> 4) > 7 || (head[1] & 0x20) != 0 ||
      ((head[0] << 8) | head[1]) % 31 != 0)
    return TWholeResult::Failed;

  zs.next_out = dest;
  zs.avail_out = static_cast<uInt>(count);
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (!nextChunk()) return TWholeResult::Failed;
    zs.next_in = const_cast<std::uint8_t*>(in);
    zs.avail_in = static_cast<uInt>(left);
    result = inflate(&zs, Z_NO_FLUSH);
    in = zs.next_in;
    left = zs.avail_in;
    // Z_BUF_ERROR: output wanted past the picture's rows.
    if (result != Z_OK && result != Z_STREAM_END) return TWholeResult::Failed;
  }
  if (zs.avail_out != 0) return TWholeResult::Failed;  // fewer bytes than the picture's rows

  std::uint8_t trailer[4];
  if (!take(trailer, 4) || left != 0) return TWholeResult::Failed;
  if (ReadBE32(trailer) != static_cast<std::uint32_t>(libdeflate_adler32(1, dest, count))) return TWholeResult::Failed;
  return ImageDataAfterRun({FInputStream->Position(), FChunkHeader}) ? TWholeResult::LaterRun
                                                                     : TWholeResult::Inflated;
}

// The picture's rows at once through the stream's own zlib state, which is then where the
// rows decoded one by one would have left it.
TPNGGraphic::TWholeResult TPNGGraphic::InflateWholeStream(std::uint8_t* dest, std::size_t count) {
  std::size_t written = 0;
  return InflateRow(dest, count, written) == TDataFault::None && written == count ? TWholeResult::Inflated
                                                                                  : TWholeResult::Failed;
}

// ---------------------------------------------------------------------------------------
// Inflating row by row

// Inflates up to count bytes into dest through the stream's own zlib state, reading image
// data chunks as they are needed. Answers the fault met, if any; written says how many
// bytes came (fewer, without a fault, when the data ended early).
TPNGGraphic::TDataFault TPNGGraphic::InflateRow(std::uint8_t* dest, std::size_t count, std::size_t& written) {
  written = 0;
  for (;;) {
    if (!FIdatPending || FInflater->InputLeft() == 0) {
      FIdatLength = 0;
      while (FIdatLength == 0) {
        bool read = false;
        if (const TDataFault fault = TryReadImageDataChunk(read); fault != TDataFault::None) return fault;
        if (!read) return TDataFault::None;  // the data ended early: the rest stays as it was
        FIdatCursor = 0;
        FIdatLength = static_cast<std::int32_t>(FChunkSize);
      }
      FIdatPending = true;
    }
    std::uint8_t* source = FChunkData.get() + FIdatCursor;
    std::uint8_t* target = dest + written;
    FInflater->Decode(source, target, FIdatLength - static_cast<std::int32_t>(FIdatCursor),
                      static_cast<std::int32_t>(std::min<std::size_t>(count - written, INT32_MAX)));
    FIdatCursor = static_cast<std::size_t>(source - FChunkData.get());
    written = static_cast<std::size_t>(target - dest);
    if (FInflater->LastResult() == Z_STREAM_END)
      return FInflater->OutputLeft() != 0 || FInflater->InputLeft() != 0 ? TDataFault::ExtraData : TDataFault::None;
    if (FInflater->LastResult() != Z_OK) return TDataFault::Corrupt;
    if (written >= count) return TDataFault::None;
  }
}

void TPNGGraphic::InflateRowOrRaise(std::uint8_t* dest, std::size_t count) {
  std::size_t written = 0;
  RaiseOnFault(InflateRow(dest, count, written));
}

}  // namespace morvane
