#pragma once
// The picture's own opacity, and the averaging stretch that honours it.

#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace morvane {

// Where a loaded picture keeps its opacity, beside the bitmap that holds its colours.
enum TAlphaSource : std::uint8_t {
  asNone = 0,    // the picture is opaque
  asFourthByte,  // the fourth byte of each 32-bit pixel (0 transparent .. 255 opaque)
  asPlane,       // TPictureAlpha::Plane, one byte a pixel
};

struct TPictureAlpha {
  TAlphaSource Source = asNone;
  // Width x height opacities, rows top first, for asPlane.
  std::vector<std::uint8_t> Plane;

  bool Carries() const { return Source != asNone; }
  void Clear() {
    Source = asNone;
    Plane = {};
  }
};

// A picture with straight (not premultiplied) alpha: 4 bytes a pixel, blue, green, red,
// alpha, rows top first. A pixel of alpha 0 is stored as 0, 0, 0, 0.
struct TRgbaImage {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint32_t> Pixels;

  std::uint32_t At(std::int32_t x, std::int32_t y) const {
    return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)];
  }
};

struct TStretchSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// Stretches the whole source onto each of the sizes (each side at least 1), averaging the
// source pixels that fall on each destination pixel by area, as StretchHalftone does, in
// one pass over the source rows. With an alpha source the colours are averaged
// premultiplied by their opacity, so transparent pixels lend no colour to their
// neighbours (a soft edge over transparent black keeps its hue); without one the result is
// opaque and its colours are exactly StretchHalftone's.
std::vector<TRgbaImage> StretchRgba(const TBitmap& source, const TPictureAlpha& alpha,
                                    const std::vector<TStretchSize>& sizes);

}  // namespace morvane
