/*
 * Builds a second bitmap in upright order and assigns it over the stored one. The loops run over
 * the destination, so each of its pixels is written once, from a source position worked out by the
 * orientation.
 */
#include "Orientation.h"

#include <cstring>
#include <vector>


namespace morvane {

void TurnUpright(TBitmap& bitmap, int orientation) {
  if (orientation < 2 || orientation > 8 || bitmap.Empty()) return;
  const unsigned bits = bitmap.BitsPerPixel();
  if (bits != 8 && bits != 24 && bits != 32) return;
  const std::size_t bpp = bits / 8;
  const std::int32_t w = bitmap.Width(), h = bitmap.Height();
  const bool swap = orientation >= 5;
  TBitmap turned;
  turned.SetPixelFormat(bitmap.PixelFormat());
  // At 8 bits the copied bytes are palette indices, which keep their colours only with the same
  // palette.
  if (bits == 8) turned.SetPalette(bitmap.Palette());
  turned.SetSize(swap ? h : w, swap ? w : h);
  const std::int32_t tw = turned.Width(), th = turned.Height();
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(h));
  for (std::int32_t y = 0; y < h; ++y) rows[static_cast<std::size_t>(y)] = bitmap.ConstScanLine(y);
  // For each pixel of the upright picture, where it lies in the stored one.
  for (std::int32_t y = 0; y < th; ++y) {
    std::uint8_t* out = turned.ScanLine(y);
    for (std::int32_t x = 0; x < tw; ++x) {
      std::int32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        // With w = 3 and h = 2 the result is 2 by 3; its pixel (0, 0) comes from stored (0, 1),
        // the bottom left corner.
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(out + static_cast<std::size_t>(x) * bpp, rows[static_cast<std::size_t>(sy)] + static_cast<std::size_t>(sx) * bpp, bpp);
    }
  }
  bitmap.Assign(turned);
}

}  // namespace morvane
