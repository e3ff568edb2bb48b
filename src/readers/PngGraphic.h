#pragma once
// TPNGGraphic: the PNG reader. Reads one image of any colour type and bit depth,
// interlaced or not, chunk by chunk, and decodes its image data row by row straight into
// its own bitmap.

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
  static bool ChunkIs(const TPNGChunkHeader& header, const char* typeCode);
  bool MatchesChunk(const char* typeCode) const { return ChunkIs(FChunkHeader, typeCode); }
  std::uint32_t ReadChunkHead();
  void ReadChunkBody();
  bool ReadImageDataChunk();
  void SkipChunk();
  std::int32_t ConfigureColors(std::uint8_t colorType, std::uint8_t bitDepth);
  void ReadBackgroundChunk(const TPNGHeader& header);
  void ReadTransparencyChunk(const TPNGHeader& header);
  void DecodeImageData(const TPNGHeader& header);
  void DecodeStraight(const TPNGHeader& header, std::uint8_t* rows[2], std::size_t rowSize);
  bool DecodeStraightWhole(const TPNGHeader& header, const std::uint8_t* zeroRow, std::size_t rowSize,
                           std::size_t start);
  void WriteRow(const TPNGHeader& header, const std::uint8_t* raw, std::int32_t y);
  void DecodeInterlaced(const TPNGHeader& header, std::uint8_t* rows[2], std::size_t rowSize);
  std::size_t InflateRow(std::uint8_t* dest, std::size_t count);
  enum class TJoinedRun : std::uint8_t { NotTaken, Inflated, Failed };
  TJoinedRun InflateJoined(std::uint8_t* dest, std::size_t count);
  bool InflateWholeRaw(std::uint8_t* dest, std::size_t count);
  void ReadChunkDataInto(std::uint8_t* dest);
  void LoadOnce(TStream& stream);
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
  // Whether a run of image data may be inflated whole apart from the row decoder's zlib
  // stream (joined by libdeflate, or by zlib on its own with the sum checked here), and
  // whether one was.
  bool FJoinAllowed = true;
  bool FJoinedRunDone = false;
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
