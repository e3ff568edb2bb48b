#pragma once
// Checked size arithmetic for everything that a file can influence.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvane {

// Largest pixel storage a bitmap may take. 512 MiB holds a 11585 x 11585 picture at
// 32 bits per pixel, far beyond any icon source, yet lets a hostile header be refused
// before anything is allocated, and keeps fuzzing under its memory limit.
inline constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{512} << 20;

// Largest number of pixels a bitmap may hold, whatever its depth: 2^27, the pixels that
// the byte cap holds at 32 bits per pixel. Without it a picture of few bits per pixel (a
// 1-bit 65535 x 65535 image fits the byte cap) would cost the stretch and every other
// per-pixel step many times the work of a full-colour picture of the same storage.
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t{1} << 27;

// Whether a bitmap of width x height pixels is within kMaxBitmapPixels.
inline bool WithinPixelCap(std::uint64_t width, std::uint64_t height) {
  std::uint64_t pixels;
  return !__builtin_mul_overflow(width, height, &pixels) && pixels <= kMaxBitmapPixels;
}

// a * b, or nothing when the product does not fit in 64 bits.
inline std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// a + b, or nothing when the sum does not fit in 64 bits.
inline std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Bytes of one pixel row of the given width and depth, padded to whole 32-bit words.
// A width below 2^32 and a depth up to 32 bits keep the product far below 2^64.
inline std::uint64_t RowBytesFor(std::uint32_t width, unsigned bitsPerPixel) {
  return ((std::uint64_t{width} * bitsPerPixel + 31) / 32) * 4;
}

}  // namespace morvane
