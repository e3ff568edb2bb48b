#pragma once
// The picture readers' common base: a reader is itself a picture bitmap that loads a
// file into its own raster, with a colour manager for row conversion, the image
// properties it reads from the file's header and a fixed frame for loading, progress
// notifications and errors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Bitmap.h"
#include "ByteOrder.h"
#include "GraphicColor.h"
#include "Graphics.h"
#include "Streams.h"

namespace morvane {

// One flag of the image properties. The value of each member is its bit in the set.
enum TImageFlag : std::uint8_t {
  ifBigEndian = 1,     // multi-byte samples are stored most significant byte first
  ifGammaApplied = 2   // decoding applies the file's gamma
};

// A set of TImageFlag, stored in one byte.
class TImageFlags {
public:
  constexpr TImageFlags() = default;
  constexpr TImageFlags(TImageFlag flag) : FBits(flag) {}  // NOLINT: a flag is a one-member set
  constexpr std::uint8_t Bits() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool Contains(TImageFlag flag) const { return (FBits & flag) != 0; }
  constexpr TImageFlags& Include(TImageFlag flag) {
    FBits = static_cast<std::uint8_t>(FBits | flag);
    return *this;
  }
  constexpr TImageFlags& Exclude(TImageFlag flag) {
    FBits = static_cast<std::uint8_t>(FBits & ~flag);
    return *this;
  }
  friend constexpr bool operator==(TImageFlags, TImageFlags) = default;

private:
  std::uint8_t FBits = 0;
};

// Compression of the stored image data. The values are fixed.
enum TCompressionKind : std::uint8_t {
  ckUnknown = 0,  // unknown or unsupported
  ckLZW = 1,      // GIF
  ckDeflate = 2   // PNG
};

// What a reader learns from a file's header. A default-made record is the reset one:
// every field zero, false or empty, SourceGamma 1.0.
struct TImageProperties {
  std::uint32_t FormatVersion = 0;  // GIF: 87 or 89; PNG: 0
  TImageFlags Flags;
  std::uint32_t ImageWidth = 0;
  std::uint32_t ImageHeight = 0;
  TColorLayout Scheme = lyUnknown;  // colour layout of the samples as stored
  std::uint8_t SampleBits = 0;
  std::uint8_t SampleCount = 0;
  std::uint8_t PixelBits = 0;       // SampleCount x SampleBits, in 8 bits
  TCompressionKind CompressionKind = ckUnknown;
  float SourceGamma = 1.0f;         // 1.0 when the file states none
  bool IsInterlaced = false;
  bool WithAlpha = false;
  bool HasLocalPalette = false;     // GIF: the first image has its own colour table
  std::uint8_t FilterMethod = 0;    // PNG: the header's filter method byte

  void Reset() { *this = TImageProperties{}; }
  friend bool operator==(const TImageProperties&, const TImageProperties&) = default;
};

class TGraphicExGraphic : public TBitmap {
public:
  // An empty bitmap (no image, no palette, device format) with its colour manager.
  TGraphicExGraphic();
  ~TGraphicExGraphic() override;

  // From another reader the image properties come along; from any other bitmap only
  // the image (size, pixel format, palette, pixels).
  void Assign(const TBitmap& source) override;

  // Class operations. CanReadFile opens the file for reading (failing with the
  // platform's open error when it cannot) and answers CanReadStream for it; every
  // reader declares its own pair (see CanReadFileAs). CanReadStream answers whether the
  // stream, from its current position, begins with the format's signature, and leaves
  // the position where it was; the base knows no format and answers false.
  static bool CanReadFile(const std::string& fileName) { return CanReadFileAs<TGraphicExGraphic>(fileName); }
  static bool CanReadStream(TStream& stream);

  // Resets the image properties and answers false. A reader calls this first, then
  // fills the properties from the stream's current position, and answers whether the
  // stream holds an image of its format. The image index is 0 for every caller.
  virtual bool ReadImageInfo(TStream& stream, std::uint32_t imageIndex);

  const TImageProperties& ImageProperties() const { return FImageInfo; }
  TColorManager& ColorManager() { return *FColorMgr; }
  const TRect& ProgressBand() const { return FProgressBand; }
  std::int32_t StartPosition() const { return FStartPosition; }

protected:
  // CanReadFile of the reader class TReader: a reader declares
  //   static bool CanReadFile(const std::string& f) { return CanReadFileAs<TMyReader>(f); }
  template <class TReader>
  static bool CanReadFileAs(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    return TReader::CanReadStream(stream);
  }

  // Loading frame, steps 1 to 3: empties the bitmap, remembers the stream and its
  // position, reads the image properties and raises EInvalidGraphic ("Cannot load image.
  // Invalid or unexpected %s image format.", formatName for %s) when they cannot be read.
  void StartLoading(TStream& stream, const char* formatName);
  // Step 5: the progress band covers the first row; psStarting with "Preparing...".
  void StartProgress();
  // A stage notification: psStarting carries the stage's message, psEnding none.
  void StageProgress(TProgressStage stage, const std::string& message = std::string());
  // The previous stage ends (psEnding) and the next one starts with its message.
  void NextStage(const std::string& message);
  // A row was written: psRunning with rowNumber x 100 / height to the nearest whole
  // number (halves upward), then the band moves down one row. Called for every row of a
  // picture that may have a hundred million, so it is short.
  void RowProgress(std::int64_t rowNumber, std::int64_t height) {
    if (height != FPercentHeight || rowNumber < FPercentFrom || rowNumber >= FPercentTo) FindPercent(rowNumber, height);
    Progress(this, psRunning, FPercent, true, FProgressBand, std::string());
    ++FProgressBand.Top;
    ++FProgressBand.Bottom;
  }

  std::unique_ptr<TColorManager> FColorMgr;
  TImageProperties FImageInfo;
  std::int32_t FStartPosition = 0;
  TStream* FInputStream = nullptr;  // borrowed, only while a load runs
  TRect FProgressBand;

private:
  // Sets the percentage of the row number for RowProgress.
  void FindPercent(std::int64_t rowNumber, std::int64_t height);
  // The percentage that RowProgress told last, and the row numbers [from, to) of that
  // height which give it too.
  std::int64_t FPercentHeight = 0, FPercentFrom = 0, FPercentTo = 0;
  std::uint8_t FPercent = 0;
};

}  // namespace morvane
