#pragma once
// Rows of libheif's interleaved output turned into the rows of the picture-module target:
// red, green, blue (and alpha) become blue, green, red (and alpha); samples of more than
// 8 bits (little-endian 16-bit words) are rounded to 8; premultiplied colour is divided
// by its alpha. Each routine reads one source row and writes one target row.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::heif {

// The 8-bit value of every 16-bit word for samples of `depth` bits (9 to 16):
// (v * 255 + 2^(depth-1)) / (2^depth - 1), and 255 for a word beyond the depth's range,
// so that a row is reduced by one look-up a sample whatever the words hold.
inline std::vector<std::uint8_t> DepthTable(int depth) {
  const std::uint32_t top = (std::uint32_t{1} << depth) - 1;
  std::vector<std::uint8_t> table(std::size_t{1} << 16, 255);
  for (std::uint32_t v = 0; v <= top; ++v) table[v] = static_cast<std::uint8_t>((v * 255 + (top + 1) / 2) / top);
  return table;
}

inline std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A straight colour from a premultiplied one: c * top / alpha, rounded, at most top; a
// fully transparent pixel keeps no colour.
inline std::uint32_t Unpremultiply(std::uint32_t c, std::uint32_t alpha, std::uint32_t top) {
  if (alpha == 0) return 0;
  const std::uint32_t v = (c * top + alpha / 2) / alpha;
  return v < top ? v : top;
}

inline void RgbToBgr(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    dst[3 * x] = src[3 * x + 2];
    dst[3 * x + 1] = src[3 * x + 1];
    dst[3 * x + 2] = src[3 * x];
  }
}

inline void RgbaToBgra(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    dst[4 * x] = src[4 * x + 2];
    dst[4 * x + 1] = src[4 * x + 1];
    dst[4 * x + 2] = src[4 * x];
    dst[4 * x + 3] = src[4 * x + 3];
  }
}

inline void RgbaToBgraUnpremultiplied(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t a = src[4 * x + 3];
    dst[4 * x] = static_cast<std::uint8_t>(Unpremultiply(src[4 * x + 2], a, 255));
    dst[4 * x + 1] = static_cast<std::uint8_t>(Unpremultiply(src[4 * x + 1], a, 255));
    dst[4 * x + 2] = static_cast<std::uint8_t>(Unpremultiply(src[4 * x], a, 255));
    dst[4 * x + 3] = static_cast<std::uint8_t>(a);
  }
}

inline void Rgb16ToBgr(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, const std::uint8_t* table) {
  for (std::size_t x = 0; x < width; ++x) {
    dst[3 * x] = table[Word(src + 6 * x + 4)];
    dst[3 * x + 1] = table[Word(src + 6 * x + 2)];
    dst[3 * x + 2] = table[Word(src + 6 * x)];
  }
}

inline void Rgba16ToBgra(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, const std::uint8_t* table) {
  for (std::size_t x = 0; x < width; ++x) {
    dst[4 * x] = table[Word(src + 8 * x + 4)];
    dst[4 * x + 1] = table[Word(src + 8 * x + 2)];
    dst[4 * x + 2] = table[Word(src + 8 * x)];
    dst[4 * x + 3] = table[Word(src + 8 * x + 6)];
  }
}

// Premultiplied samples of `depth` bits: divided by their alpha at full depth, then
// rounded to 8 bits.
inline void Rgba16ToBgraUnpremultiplied(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                                        const std::uint8_t* table, int depth) {
  const std::uint32_t top = (std::uint32_t{1} << depth) - 1;
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* p = src + 8 * x;
    std::uint32_t a = Word(p + 6);
    if (a > top) a = top;
    dst[4 * x] = table[Unpremultiply(Word(p + 4), a, top)];
    dst[4 * x + 1] = table[Unpremultiply(Word(p + 2), a, top)];
    dst[4 * x + 2] = table[Unpremultiply(Word(p), a, top)];
    dst[4 * x + 3] = table[a];
  }
}

}  // namespace morvane::heif
