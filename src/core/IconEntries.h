#pragma once
// Multi-size icons: each entry stretched from the picture at its own size, with real
// transparency, stored as a 32-bit bitmap with alpha and mask or, when large, as PNG.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AlphaStretch.h"
#include "Bitmap.h"
#include "MultiSizeIcon.h"

namespace morvane {

// Where an entry's transparency comes from.
enum TTransparencyMode : std::uint8_t {
  tmKey = 0,  // every pixel of the entry's bottom-left colour, compared exactly
  tmAlpha,    // the picture's own opacity (opaque when it has none)
  tmNone,     // fully opaque
  tmAuto,     // tmAlpha when the picture carries transparency, else tmKey
};

// How the picture fills an entry.
enum TFitMode : std::uint8_t {
  fmStretch = 0,  // the whole entry, proportions not kept
  fmPad,          // inside the entry with its proportions, centred; the rest transparent
};

// Largest side of an entry: the directory stores each side in one byte, 0 meaning 256.
inline constexpr std::int32_t kMaxIconEntrySide = 256;

// The layout of a multi-size icon. With no sizes the converter writes its classic
// single-image icon instead.
struct TIconFormat {
  std::vector<TStretchSize> Sizes;  // in file order, each side 1 to kMaxIconEntrySide
  TTransparencyMode Transparency = tmAuto;
  TFitMode Fit = fmStretch;
  // Entries whose width or height is at least this are stored as PNG.
  std::int32_t PngFrom = 256;
};

// What tmAuto means for a raster picture: its own opacity when it carries any; otherwise
// none for lossily coded colours (the bottom-left colour of a lossy picture recurs only at
// scattered pixels of its noise, which a key would punch out) and the key colour for
// lossless ones. Other modes stay.
TTransparencyMode TransparencyFor(TTransparencyMode mode, bool carriesAlpha, bool lossy);

// An image taken into an icon as it is, pixel for pixel, with the transparency: its own
// alpha (tmAlpha, tmAuto), the bottom-left colour (tmKey), or opaque (tmNone).
TRgbaImage EntryAsItIs(TRgbaImage image, TTransparencyMode mode);

// The picture's pixels as they are, with its own opacity (opaque when it has none).
TRgbaImage PictureAsItIs(const TBitmap& picture, const TPictureAlpha& alpha);

// Where a picture of pictureWidth x pictureHeight lies inside an entry of that size: the
// whole entry, or with fmPad its proportions kept and centred.
TRect PictureRectIn(const TStretchSize& entry, std::int64_t pictureWidth, std::int64_t pictureHeight, TFitMode fit);

// A cursor's hot spot, given in the pixels of a picture of pictureSize, in an entry of
// entrySize: scaled to where the picture lies in it (PictureRectIn), rounded down and
// kept inside the entry.
THotSpot ScaledHotSpot(const THotSpot& hotSpot, const TStretchSize& pictureSize, const TStretchSize& entrySize, TFitMode fit);

// The icon or cursor file of the entries, each made from a picture of pictureSize.
std::vector<std::uint8_t> IconOrCursorFileOf(const std::vector<TRgbaImage>& entries, const TStretchSize& pictureSize,
                                             const TIconFormat& format, bool cursor, const THotSpot& hotSpot);

// The entries of the picture, one per size, in the given order.
std::vector<TRgbaImage> MakeIconEntries(const TBitmap& picture, const TPictureAlpha& alpha,
                                        const TIconFormat& format);

// A vector picture, drawn afresh at each entry's size instead of stretched from one raster.
struct TVectorPicture {
  // Its own size, for the proportions that fmPad keeps.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // Whether tmAuto takes the picture's own opacity (true) or the key colour (false).
  bool AutoAlpha = false;
  // The picture drawn onto the rectangle of a width x height image, over transparent
  // black (straight alpha; what it does not paint stays transparent) or over opaque white.
  std::function<TRgbaImage(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent)> Draw;
};

// The entries of a vector picture, one per size, in the given order: with tmAlpha drawn
// over transparency, otherwise over white (then keyed, or left opaque with tmNone).
std::vector<TRgbaImage> MakeVectorIconEntries(const TVectorPicture& picture, const TIconFormat& format);

}  // namespace morvane
