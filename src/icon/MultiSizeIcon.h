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

// A cursor's hot spot in an entry: the pixel that points, from the entry's top-left.
struct THotSpot {
  std::uint16_t X = 0;
  std::uint16_t Y = 0;
};

// The cursor file holding the entries, laid out as IconFileOf lays out an icon: the
// directory's type is 2 and each entry's planes and bit count fields hold its hot spot
// (one per entry).
std::vector<std::uint8_t> CursorFileOf(const std::vector<TRgbaImage>& entries, std::int32_t pngFrom,
                                       const std::vector<THotSpot>& hotSpots);

// An 8-bit RGBA PNG of the image; quick: compressed at zlib's fastest level with one
// filter, for files of entries taken out (an icon's own entries keep the default).
std::vector<std::uint8_t> EncodePng(const TRgbaImage& image, bool quick = false);

}  // namespace morvane
