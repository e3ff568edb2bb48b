#pragma once
// TBitmap: the picture bitmap in which every picture is held, decoded and scaled.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Graphics.h"
#include "Streams.h"

namespace morvane {

// Pixel formats, in the platform's order. pfDevice is the display's format (32 bits
// per pixel here); pfCustom is stored as 32 bits per pixel.
enum TPixelFormat : std::uint8_t {
  pfDevice = 0, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom
};

enum TProgressStage : std::uint8_t { psStarting = 0, psRunning, psEnding };

class TBitmap;
using TProgressEvent = std::function<void(TBitmap* sender, TProgressStage stage,
                                          std::uint8_t percentDone, bool redrawNow,
                                          const TRect& r, const std::string& msg)>;

// Bits per pixel that a format stores.
unsigned BitsPerPixelOf(TPixelFormat format);

// The palette a new bitmap of an indexed format starts with: black and white for 1 bit,
// the 16 standard colours for 4 bits, the halftone palette for 8 bits; empty otherwise.
TPalette DefaultPaletteFor(TPixelFormat format);

class TBitmap {
public:
  TBitmap();
  virtual ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // Takes over the source's image: size, pixel format, palette, pixels and transparency.
  // The pixels are shared until either side changes them.
  virtual void Assign(const TBitmap& source);

  // Releases the image: size 0 x 0, device format, no palette. Transparency is kept.
  void ReleaseImage();
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  // A new size keeps the pixel format and palette, fills the new storage with white and
  // copies the old pixels into its top-left corner as far as they fit. A zero (or
  // negative) width or height leaves the bitmap empty. More pixels than kMaxBitmapPixels,
  // storage beyond kMaxBitmapBytes, or storage that cannot be allocated fails with
  // EOutOfResources ("Ungültige Bildgröße") and leaves the bitmap as it was.
  void SetWidth(std::int32_t width);
  void SetHeight(std::int32_t height);
  void SetSize(std::int32_t width, std::int32_t height);

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // The rows take the new layout; existing pixels are converted to it.
  void SetPixelFormat(TPixelFormat format);
  unsigned BitsPerPixel() const { return BitsPerPixelOf(FPixelFormat); }

  const TPalette& Palette() const { return FPalette; }
  // The bitmap owns the palette from then on. The pixels keep their indices.
  void SetPalette(TPalette palette);

  // Bytes of one pixel row, padded to a whole number of 32-bit words.
  std::size_t RowBytes() const { return FRowBytes; }
  // Row y, top row first, for writing: unshares the pixels first when they are shared.
  std::uint8_t* ScanLine(std::int32_t y);
  // Row y, top row first, for reading only.
  const std::uint8_t* ConstScanLine(std::int32_t y) const;

  void FillRect(const TRect& r, TColor color);
  TColor Pixel(std::int32_t x, std::int32_t y) const;  // clNone outside the picture
  void SetPixel(std::int32_t x, std::int32_t y, TColor color);

  // The set transparent colour, or the colour of the pixel at (0, height - 1) when none
  // is set (clWhite for a monochrome bitmap).
  TColor TransparentColor() const;
  void SetTransparentColor(TColor color) { FTransparentColor = color; }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value) { FTransparent = value; }

  // Draws the picture at its own size with its top-left corner at (x, y), as an opaque
  // copy; palette colours are resolved into this bitmap's format.
  void Draw(std::int32_t x, std::int32_t y, const TBitmap& picture);
  // Takes the picture's size, keeping this bitmap's pixel format and palette, and draws
  // the picture at (0, 0): the result of setting height, then width, then Draw, without
  // first filling storage that the drawing covers whole.
  void SizeAndDraw(const TBitmap& picture);

  // Reads a picture file. The plain bitmap reads Windows bitmap files ("Bitmap ist
  // ungültig" for one it cannot read); readers replace LoadFromStream.
  void LoadFromFile(const std::string& fileName);
  virtual void LoadFromStream(TStream& stream);
  // The alpha mask that the last Windows bitmap file read declared, when its pixels hold
  // their opacity in the fourth byte (32-bit formats); 0 otherwise.
  std::uint32_t LoadedAlphaMask() const { return FLoadedAlphaMask; }
  // Writes an uncompressed Windows bitmap file (bit fields for 5-6-5).
  void SaveToFile(const std::string& fileName) const;
  void SaveToStream(TStream& stream) const;

  TProgressEvent OnProgress;

  // Whether this bitmap and another share their pixel storage (for tests).
  bool SharesPixelsWith(const TBitmap& other) const;

  // Replaces the image by new storage of the given size and format, for a loader that
  // writes every pixel itself. The palette becomes the format's default unless the
  // format is the current one; with fillWhite false the pixels are left undefined (the
  // padding after each row's last pixel is zero). The storage then spans at least
  // workBytes bytes from ScanLine(0) on, rows first: a loader may use all of it as scratch
  // before it writes the rows (the bytes past the rows are never part of the image).
  void NewImage(std::int32_t width, std::int32_t height, TPixelFormat format, bool fillWhite,
                std::size_t workBytes = 0);

protected:
  // Calls OnProgress when one is set.
  virtual void Progress(TBitmap* sender, TProgressStage stage, std::uint8_t percentDone,
                        bool redrawNow, const TRect& r, const std::string& msg);

private:
  struct TPixels;
  void Unshare();
  void Reallocate(std::int32_t width, std::int32_t height);

  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  TPixelFormat FPixelFormat = pfDevice;
  TPalette FPalette;
  std::size_t FRowBytes = 0;
  std::shared_ptr<TPixels> FPixels;
  TColor FTransparentColor = clNone;
  bool FTransparent = false;
  std::uint32_t FLoadedAlphaMask = 0;
};

// Row access in a common layout: 4 bytes per pixel, blue, green, red, fourth byte.
// RowToBGRA reads row y of the bitmap (palette colours resolved; the fourth byte is the
// stored one at 32 bits, else 0). RowFromBGRA writes row y from that layout (nearest
// palette entry for indexed formats).
void RowToBGRA(const TBitmap& bitmap, std::int32_t y, std::uint8_t* out);
void RowFromBGRA(TBitmap& bitmap, std::int32_t y, const std::uint8_t* in);
// The same for the pixels [x, x + count) of the row only: out and in hold count pixels.
void RowToBGRA(const TBitmap& bitmap, std::int32_t y, std::uint8_t* out, std::int32_t x, std::int32_t count);
// Pixels [x, x + count) of the rows [y, y + rows), one row after another: out holds
// rows x count pixels. One call for many short rows costs what their pixels cost.
void RowsToBGRA(const TBitmap& bitmap, std::int32_t y, std::int32_t rows, std::uint8_t* out, std::int32_t x,
                std::int32_t count);
void RowFromBGRA(TBitmap& bitmap, std::int32_t y, const std::uint8_t* in, std::int32_t x, std::int32_t count);

}  // namespace morvane
