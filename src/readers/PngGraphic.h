#pragma once
// TPNGGraphic: the PNG reader. Reads one image of any colour type and bit depth,
// interlaced or not, chunk by chunk, and decodes its image data straight into its own
// bitmap: row by row, or a straight picture's whole run of image data at once.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AlphaStretch.h"
#include "GraphicColor.h"
#include "Lz77Decoder.h"
#include "ReaderBase.h"

namespace morvane {

// Longest decoded row (filter byte included) the reader accepts. 64 MiB is a row of
// 8 Mi pixels of 64 bits; far wider than any picture the bitmap could hold at a useful
// height, and it keeps the two row buffers bounded whatever a header claims.
inline constexpr std::uint64_t kMaxPngRowBytes = std::uint64_t{64} << 20;

class TPNGGraphic : public TGraphicExGraphic {
public:
  // Header of a chunk: its data length in host order and its four type bytes as stored.
  struct TPNGChunkHeader {
    std::uint32_t DataLength = 0;
    std::array<std::uint8_t, 4> TypeCode{};
  };

  // The IHDR fields the decoding uses, in host order.
  struct TPNGHeader {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t Compression = 0;
    std::uint8_t Filter = 0;
    std::uint8_t Interlaced = 0;
  };

  TPNGGraphic() = default;

  // True when more than 8 bytes remain and the next 8 are the PNG signature; the stream
  // position is put back.
  static bool CanReadStream(TStream& stream);
  static bool CanReadFile(const std::string& fileName) { return CanReadFileAs<TPNGGraphic>(fileName); }
  bool ReadImageInfo(TStream& stream, std::uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;

  // Reverses a row filter in place over count bytes of row; prior is the reconstructed
  // row above (all zero for the first row of an image or pass). Filter types above 4
  // leave the row as it is.
  static void UndoFilter(std::uint8_t filterType, std::uint8_t* row, const std::uint8_t* prior,
                         std::int32_t stride, std::int32_t count);
  // The Paeth predictor with the PNG order of ties: left, then above, then upper left.
  static std::uint8_t PaethPredictor(std::uint8_t a, std::uint8_t b, std::uint8_t c);
  // Bytes of a row of `width` pixels, filter byte included; nothing when it exceeds
  // kMaxPngRowBytes. factor is the pixel stride, halved at bit depth 16.
  static std::optional<std::uint64_t> RowSize(std::uint64_t width, std::uint8_t bitDepth,
                                              std::int32_t factor);

  // The transparent and fill colours taken from tRNS and bKGD by the last load.
  TColor KeyColor() const { return FKeyColor; }
  TColor FillColor() const { return FFillColor; }

  // Whether the next loads gather the picture's own opacity beside the bitmap: alpha
  // channels, and tRNS of palette, grey and RGB images compared at the file's own depth.
  // The bitmap itself is the same either way.
  void SetAlphaWanted(bool value) { FAlphaWanted = value; }
  // The opacity gathered by the last load (asNone for an opaque picture); the reader
  // keeps none of it afterwards.
  TPictureAlpha TakeAlpha() { return std::move(FAlpha); }

private:
  // A fault met while reading image data. The row decoder raises it; a way that inflates
  // the run whole gives up on it instead, and the rows decoded one by one meet it again.
  enum class TDataFault : std::uint8_t { None, ChunkTooLong, ShortRead, NoMemory, BadCrc, ExtraData, Corrupt };
  [[noreturn]] static void RaiseFault(TDataFault fault);
  static void RaiseOnFault(TDataFault fault) {
    if (fault != TDataFault::None) RaiseFault(fault);
  }

  // How a straight picture's run of image data is inflated, chosen before its first row.
  enum class TInflateWay : std::uint8_t {
    Rows,         // row by row through the stream's own zlib state
    Joined,       // the run read whole, then inflated by libdeflate in one call
    WholeRaw,     // the run's deflate data inflated whole by zlib as it is read
    WholeStream,  // the picture's rows inflated at once through the stream's own zlib state
  };
  // What a way that inflates the run whole came to, and so which way comes next.
  enum class TWholeResult : std::uint8_t {
    Inflated,  // exactly the picture's rows, from one sound stream
    Failed,    // anything else: the rows are decoded one by one from the run's first chunk
    NoRoom,    // no memory to join the run; nothing was read
    LaterRun,  // inflated apart from the stream's own zlib state, which a later run continues
  };
  struct TInflateChoice {
    TInflateWay Way = TInflateWay::Rows;
    std::uint64_t RunBytes = 0;  // the run's data, for Joined
  };
  // A place in the chain of chunks: the head of a chunk whose data starts at At.
  struct TChunkPlace {
    std::int64_t At = 0;
    TPNGChunkHeader Head;
  };

  static bool ChunkIs(const TPNGChunkHeader& header, const char* typeCode);
  bool MatchesChunk(const char* typeCode) const { return ChunkIs(FChunkHeader, typeCode); }
  bool ReadExactly(void* buffer, std::size_t count);
  TDataFault TryReadChunkHead();
  void ReadChunkHead() { RaiseOnFault(TryReadChunkHead()); }
  TDataFault TryReadChunkBody();
  void ReadChunkBody() { RaiseOnFault(TryReadChunkBody()); }
  TDataFault TryReadChunkDataInto(std::uint8_t* dest);
  TDataFault TryReadImageDataChunk(bool& read);
  bool ReadImageDataChunk();
  void SkipChunk();
  bool NextChunkHead(TChunkPlace& place);
  bool ImageDataAfterRun(TChunkPlace place);
  std::int32_t ConfigureColors(std::uint8_t colorType, std::uint8_t bitDepth);
  void ReadBackgroundChunk(const TPNGHeader& header);
  void ReadTransparencyChunk(const TPNGHeader& header);
  void DecodeImageData(const TPNGHeader& header);
  TInflateChoice ChooseInflateWay();
  void DecodeStraight(const TPNGHeader& header, std::uint8_t* rows[2], std::size_t rowSize);
  bool DecodeStraightWhole(const TPNGHeader& header, TInflateChoice choice, const std::uint8_t* zeroRow,
                           std::size_t rowSize, std::size_t start, std::size_t total);
  void BackToRunStart(const TChunkPlace& first, std::uint32_t crc);
  void WriteRow(const TPNGHeader& header, const std::uint8_t* raw, std::int32_t y);
  void DecodeInterlaced(const TPNGHeader& header, std::uint8_t* rows[2], std::size_t rowSize);
  TWholeResult InflateWhole(TInflateWay way, std::uint8_t* dest, std::size_t count, std::uint64_t runBytes);
  TWholeResult InflateJoined(std::uint8_t* dest, std::size_t count, std::uint64_t runBytes);
  TWholeResult InflateWholeRaw(std::uint8_t* dest, std::size_t count);
  TWholeResult InflateWholeStream(std::uint8_t* dest, std::size_t count);
  TDataFault InflateRow(std::uint8_t* dest, std::size_t count, std::size_t& written);
  void InflateRowOrRaise(std::uint8_t* dest, std::size_t count);
  void FillRows(std::int32_t first, std::int32_t last);
  void ClosingActions();
  void PrepareAlpha(const TPNGHeader& header);
  void GatherAlpha(const TPNGHeader& header, const std::uint8_t* raw, std::uint32_t y, std::uint32_t x0,
                   std::uint32_t step, std::uint32_t count);

  std::unique_ptr<TLZ77Decoder> FInflater;
  // Chunk data: FChunkSize valid bytes in storage that only grows during a load.
  std::unique_ptr<std::uint8_t[]> FChunkData;
  std::size_t FChunkCapacity = 0;
  std::size_t FChunkSize = 0;
  std::int32_t FIdatLength = 0;
  std::size_t FIdatCursor = 0;
  // Whether the zlib stream's pending input still lies in FChunkData.
  bool FIdatPending = false;
  TPNGChunkHeader FChunkHeader;
  std::uint32_t FRunningCrc = 0;
  std::int32_t FPixelStride = 1;
  std::optional<TPalette> FPaletteHandle;
  TColor FKeyColor = clNone;
  TColor FFillColor = clWhite;
  bool FColorsConfigured = false;
  // One bitmap row filled with FFillColor, copied into each row before it is written.
  std::unique_ptr<std::uint8_t[]> FFillRow;
  // The picture's opacity, gathered only when asked for.
  bool FAlphaWanted = false;
  TPictureAlpha FAlpha;
  // tRNS as stored: palette opacities, or the transparent grey or red, green, blue samples.
  bool FHasTransparency = false;
  std::array<std::uint8_t, 256> FPaletteAlpha{};
  std::uint16_t FTransparentSamples[3] = {0, 0, 0};
};

}  // namespace morvane
