#include <gtest/gtest.h>

#include "IconParse.h"
#include "MultiSizeIcon.h"

using namespace morvane;
using namespace morvane::icontest;

// The directory carries the usual values; PNG data comes before bitmap data; the mask is
// 1 exactly where alpha is 0, and transparent pixels are stored 0, 0, 0, 0.
TEST(MultiSizeIcon, FileLayout) {
  std::vector<TRgbaImage> images;
  for (const TStretchSize s : {TStretchSize{16, 16}, TStretchSize{256, 256}, TStretchSize{33, 20}}) {
    TRgbaImage im;
    im.Width = s.Width;
    im.Height = s.Height;
    im.Pixels.assign(static_cast<std::size_t>(s.Width * s.Height), 0xC0102030u);
    im.Pixels[0] = 0;  // top-left transparent
    images.push_back(std::move(im));
  }
  const Bytes file = IconFileOf(images, 256);
  const auto entries = ParseIcon(file);
  ASSERT_EQ(entries.size(), 3u);
  const std::uint8_t widths[] = {16, 0, 33}, heights[] = {16, 0, 20};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(entries[k].WidthByte, widths[k]);
    EXPECT_EQ(entries[k].HeightByte, heights[k]);
    EXPECT_EQ(entries[k].Planes, 1u);
    EXPECT_EQ(entries[k].BitCount, 32u);
    EXPECT_EQ(entries[k].Png, k == 1);
    EXPECT_EQ(entries[k].Pixels, images[k].Pixels);
    for (std::size_t i = 0; i < entries[k].Mask.size(); ++i) EXPECT_EQ(entries[k].Mask[i], i == 0);
  }
  EXPECT_EQ(entries[1].Offset, 6u + 3 * 16);
  EXPECT_EQ(entries[0].Offset, entries[1].Offset + entries[1].Size);
  EXPECT_EQ(entries[2].Offset, entries[0].Offset + entries[0].Size);
  EXPECT_EQ(file.size(), entries[2].Offset + entries[2].Size);
  // --png-from 16 stores every one of them as PNG.
  for (const TEntry& e : ParseIcon(IconFileOf(images, 16))) EXPECT_TRUE(e.Png);
}
