/*
 * ParseIcon walks the directory of an icon held in memory and fills one TEntry per record, in
 * directory order. The first data bytes decide the path: PNG entries go through DecodePng, others
 * are unpacked by hand as 32-bit bitmaps with a mask. Both leave pixels in the same layout, so At
 * and AlphaOf serve either kind. Deviations from the expected format are reported as gtest
 * failures, not through a return value.
 */
#pragma once
// Reading our icon files back in tests, independently of the icon module's own reader:
// the directory, and each entry's pixels as a reader sees them (PNG entries through
// libpng).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <png.h>

namespace morvane::icontest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::uint32_t Le16(const Bytes& b, std::size_t i) { return b[i] | (b[i + 1] << 8); }
inline std::uint32_t Le32(const Bytes& b, std::size_t i) { return Le16(b, i) | (Le16(b, i + 2) << 16); }

// One entry of an icon file as a reader sees it: straight BGRA pixels, top row first.
struct TEntry {
  // The size bytes as the directory has them, kept apart from Width and Height, which come from
  // the picture data.
  std::uint8_t WidthByte = 0, HeightByte = 0;
  std::uint32_t Planes = 0, BitCount = 0, Offset = 0, Size = 0;
  bool Png = false;
  std::int32_t Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;
  // Stays empty for PNG entries.
  std::vector<bool> Mask;  // bitmap entries: true = transparent
  std::uint32_t At(std::int32_t x, std::int32_t y) const { return Pixels[static_cast<std::size_t>(y * Width + x)]; }
};

// Decodes a PNG with libpng into BGRA.
inline void DecodePng(const std::uint8_t* data, std::size_t size, TEntry& e) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, data, size)) << image.message;
  // On a little-endian host these bytes read as 0xAARRGGBB, the value Le32 gives for bitmap
  // entries.
  image.format = PNG_FORMAT_BGRA;
  e.Width = static_cast<std::int32_t>(image.width);
  e.Height = static_cast<std::int32_t>(image.height);
  e.Pixels.resize(std::size_t{image.width} * image.height);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, e.Pixels.data(), 0, nullptr)) << image.message;
}

inline std::vector<TEntry> ParseIcon(const Bytes& f) {
  std::vector<TEntry> entries;
  EXPECT_GE(f.size(), 6u);
  EXPECT_EQ(Le16(f, 0), 0u);
  EXPECT_EQ(Le16(f, 2), 1u);
  const std::uint32_t count = Le16(f, 4);
  for (std::uint32_t k = 0; k < count; ++k) {
    // The second record (k = 1) starts at 6 + 16 = 22.
    const std::size_t d = 6 + 16 * k;
    TEntry e;
    e.WidthByte = f[d];
    e.HeightByte = f[d + 1];
    EXPECT_EQ(f[d + 2], 0);  // colour count
    EXPECT_EQ(f[d + 3], 0);  // reserved
    e.Planes = Le16(f, d + 4);
    e.BitCount = Le16(f, d + 6);
    e.Size = Le32(f, d + 8);
    e.Offset = Le32(f, d + 12);
    EXPECT_LE(std::uint64_t{e.Offset} + e.Size, f.size());
    const std::uint8_t* data = f.data() + e.Offset;
    e.Png = e.Size >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
    if (e.Png) {
      DecodePng(data, e.Size, e);
    } else {
      const Bytes h(data, data + 40);
      EXPECT_EQ(Le32(h, 0), 40u);
      e.Width = static_cast<std::int32_t>(Le32(h, 4));
      // The stored height counts colour and mask rows together: 64 means a picture 32 high.
      e.Height = static_cast<std::int32_t>(Le32(h, 8)) / 2;
      EXPECT_EQ(Le16(h, 14), 32u);
      const std::size_t w = static_cast<std::size_t>(e.Width), hh = static_cast<std::size_t>(e.Height);
      // One bit per pixel, padded to whole 4-byte units: a width of 48 takes 8 bytes.
      const std::size_t maskRow = (w + 31) / 32 * 4;
      EXPECT_EQ(e.Size, 40 + hh * (4 * w + maskRow));
      e.Pixels.resize(w * hh);
      e.Mask.resize(w * hh);
      for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < w; ++x) {
          // Rows are stored bottom first, so the top row is read from hh - 1.
          const std::size_t row = hh - 1 - y;
          e.Pixels[y * w + x] = static_cast<std::uint32_t>(Le32(f, e.Offset + 40 + (row * w + x) * 4));
          // The mask follows all colour rows, leftmost pixel in the highest bit: x = 10 is bit 5
          // of byte 1.
          e.Mask[y * w + x] = (data[40 + 4 * w * hh + row * maskRow + x / 8] >> (7 - x % 8)) & 1;
        }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

inline std::uint8_t AlphaOf(std::uint32_t px) { return static_cast<std::uint8_t>(px >> 24); }

}  // namespace morvane::icontest
