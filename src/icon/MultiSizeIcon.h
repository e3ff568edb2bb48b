#pragma once
// The multi-size icon file: one entry per image, each a 32-bit bitmap with alpha and mask
// or a PNG.

#include <cstdint>
#include <vector>

#include "AlphaStretch.h"

namespace morvane {

// The icon file holding the entries. The directory lists them in order; the image data of
// PNG entries comes first and that of bitmap entries after it: a reader that streams the
// file, looks at a large PNG entry's header, passes over it and settles on a bitmap entry
// reads that entry's rows from where it stopped, which is right only when the bitmap data
// lies beyond every PNG header it looked at. Entries whose width or height is at least
// pngFrom are stored as PNG.
std::vector<std::uint8_t> IconFileOf(const std::vector<TRgbaImage>& entries, std::int32_t pngFrom);

// An 8-bit RGBA PNG of the image.
std::vector<std::uint8_t> EncodePng(const TRgbaImage& image);

}  // namespace morvane
