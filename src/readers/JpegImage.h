#pragma once
// TJPEGImage: the platform's JPEG picture, decoded by libjpeg through its version-62
// interface. Loading keeps the file's data and reads its header only; the pixels are
// decoded when the picture is first assigned to a bitmap.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Checked.h"
#include "Exceptions.h"
#include "Streams.h"

namespace morvane {

// A libjpeg error: "JPEG-Fehler #%d" with libjpeg's message code.
class EJPEG : public EInvalidGraphic {
public:
  explicit EJPEG(int code);
  // An error of the picture's own limits, with its message; code 0.
  explicit EJPEG(const std::string& message) : EInvalidGraphic(message), FCode(0) {}
  int Code() const noexcept { return FCode; }

private:
  int FCode;
};

enum TJPEGScale : std::uint8_t { jsFullSize = 0, jsHalf, jsQuarter, jsEighth };
enum TJPEGPixelFormat : std::uint8_t { jf24Bit = 0, jf8Bit };
enum TJPEGPerformance : std::uint8_t { jpBestQuality = 0, jpBestSpeed };

// The pixel format a new JPEG picture starts with: 8-bit when the display has 8 or fewer
// bits per pixel (bits times planes), 24-bit otherwise. Decided once, at first use.
TJPEGPixelFormat JPEGDefaultPixelFormat();

// Colours a quantized picture gets (leaving 20 palette entries to the system).
inline constexpr int kJPEGQuantizedColors = 236;

// Largest JPEG file taken into memory. A file beyond the largest bitmap's storage cannot
// be a picture worth an icon, and refusing it keeps a hostile stream from filling memory.
inline constexpr std::uint64_t kMaxJPEGFileBytes = kMaxBitmapBytes;

// libjpeg's whole-image buffers (a progressive file's coefficients, 2 bytes a sample):
// twice the largest bitmap holds them for a three-component picture of the size that cap
// was chosen for; beyond it libjpeg fails (JERR_NO_BACKING_STORE) instead of allocating.
inline constexpr std::uint64_t kMaxJPEGWorkBytes = 2 * kMaxBitmapBytes;

// Most scans a file may have. Each scan costs a pass over the whole picture, and a file
// of many tiny scans is small on disk: a few kilobytes can ask for minutes of work. A
// picture may have kMaxJPEGScanPixels / (its pixels) scans, at most kMaxJPEGScans; within
// the bitmap's pixel cap that is at least 16, and common progressive files have about 10.
// Beyond it the decode is refused.
inline constexpr int kMaxJPEGScans = 100;
inline constexpr std::uint64_t kMaxJPEGScanPixels = std::uint64_t{1} << 31;

// The scan limit of a picture of width x height pixels.
int JPEGScanLimit(std::uint64_t width, std::uint64_t height);

// What a JPEG file's header says, noted at load time.
struct TJPEGHeader {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Grayscale = false;       // the file's colour space is gray
  bool Progressive = false;     // the file has several scans
  bool FourComponents = false;  // CMYK or YCCK, converted to RGB
};

class TJPEGImage {
public:
  TJPEGImage();
  ~TJPEGImage();
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Reads the file's header and keeps the file open; each decode reads the file again.
  // Header errors raise EJPEG here.
  void LoadFromFile(const std::string& fileName);
  // Reads the stream from its position to its end, then the header as above. Nothing is
  // parsed when no byte was read (the picture stays empty; decoding it fails).
  void LoadFromStream(TStream& stream);

  // The bitmap becomes a copy of the decoded picture (decoded here on first use). On any
  // error the bitmap is left as it was.
  void AssignTo(TBitmap& bitmap);
  // The decoded picture, decoding it on first use.
  const TBitmap& Bitmap();

  // Noted from the header at load time.
  std::int32_t Width() const { return FHeader.Width; }
  std::int32_t Height() const { return FHeader.Height; }
  bool Grayscale() const { return FHeader.Grayscale; }
  bool ProgressiveEncoding() const { return FHeader.Progressive; }
  bool FourComponents() const { return FHeader.FourComponents; }
  bool Empty() const { return FData.empty() && !FFile; }

  // Decode settings; changing one discards a picture already decoded.
  TJPEGScale Scale() const { return FScale; }
  void SetScale(TJPEGScale value);
  bool Smoothing() const { return FSmoothing; }
  void SetSmoothing(bool value);
  bool GrayscaleOutput() const { return FGrayscaleOutput; }
  void SetGrayscaleOutput(bool value);
  TJPEGPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TJPEGPixelFormat value);
  TJPEGPerformance Performance() const { return FPerformance; }
  void SetPerformance(TJPEGPerformance value);

private:
  void Decode();
  void Changed();
  void Clear();

  // The compressed data: in memory (loaded from a stream) or the first FFileSize bytes
  // of an open file (loaded from a file).
  std::vector<std::uint8_t> FData;
  std::unique_ptr<TFileStream> FFile;
  std::size_t FFileSize = 0;
  TJPEGHeader FHeader;
  std::unique_ptr<TBitmap> FBitmap;  // decoded picture, once made

  TJPEGScale FScale = jsFullSize;
  bool FSmoothing = true;
  bool FGrayscaleOutput = false;
  TJPEGPixelFormat FPixelFormat;
  TJPEGPerformance FPerformance = jpBestQuality;
};

}  // namespace morvane
