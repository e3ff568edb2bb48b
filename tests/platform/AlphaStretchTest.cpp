#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AlphaStretch.h"
#include "Bitmap.h"
#include "Exceptions.h"
#include "Stretch.h"

using namespace morvane;

namespace {

// A deterministic picture of varied colours in the given format.
void Noise(TBitmap& b, std::int32_t w, std::int32_t h, TPixelFormat f, std::uint32_t seed) {
  b.SetPixelFormat(f);
  b.SetSize(w, h);
  std::uint32_t state = seed;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      state = state * 1103515245u + 12345u;
      b.SetPixel(x, y, RGBColor(static_cast<std::uint8_t>(state >> 8), static_cast<std::uint8_t>(state >> 16),
                                static_cast<std::uint8_t>(x * 7 + y * 3)));
    }
}

std::uint8_t B(std::uint32_t px) { return static_cast<std::uint8_t>(px); }
std::uint8_t G(std::uint32_t px) { return static_cast<std::uint8_t>(px >> 8); }
std::uint8_t R(std::uint32_t px) { return static_cast<std::uint8_t>(px >> 16); }
std::uint8_t A(std::uint32_t px) { return static_cast<std::uint8_t>(px >> 24); }

}  // namespace

// Without alpha the colours are exactly the halftone stretch's, whatever the ratio, and
// several sizes in one pass equal each size alone.
TEST(AlphaStretch, OpaqueMatchesHalftoneStretch) {
  struct Case {
    TPixelFormat Format;
    std::int32_t SourceWidth, SourceHeight;
  };
  const std::vector<TStretchSize> sizes = {{1, 1}, {3, 2}, {16, 16}, {7, 13}, {48, 20}, {256, 256}};
  // The tall narrow ones are summed down in bands of many rows read at once.
  for (const Case c : {Case{pf24bit, 100, 37}, Case{pf8bit, 17, 64}, Case{pf32bit, 5, 3}, Case{pf1bit, 33, 9},
                       Case{pf8bit, 1, 9000}, Case{pf4bit, 3, 2000}, Case{pf32bit, 2, 5000}}) {
    TBitmap src;
    Noise(src, c.SourceWidth, c.SourceHeight, c.Format, 7);
    const auto all = StretchRgba(src, TPictureAlpha{}, sizes);
    ASSERT_EQ(all.size(), sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      TBitmap expected;
      expected.SetSize(sizes[k].Width, sizes[k].Height);
      StretchHalftone(expected, src);
      const auto alone = StretchRgba(src, TPictureAlpha{}, {sizes[k]});
      EXPECT_EQ(alone[0].Pixels, all[k].Pixels);
      for (std::int32_t y = 0; y < sizes[k].Height; ++y)
        for (std::int32_t x = 0; x < sizes[k].Width; ++x) {
          const std::uint32_t px = all[k].At(x, y);
          ASSERT_EQ(RGBColor(R(px), G(px), B(px)), expected.Pixel(x, y))
              << int(c.Format) << " to " << sizes[k].Width << "x" << sizes[k].Height << " at " << x << "," << y;
          ASSERT_EQ(A(px), 255);
        }
    }
  }
}

// Transparent pixels lend no colour: half red and half transparent black averages to red
// at half opacity, from a plane or from the fourth byte alike; all-transparent is 0,0,0,0.
TEST(AlphaStretch, PremultipliedAverageKeepsColourAndClearsTransparent) {
  TBitmap src;
  src.SetPixelFormat(pf32bit);
  src.SetSize(4, 1);
  src.SetPixel(0, 0, RGBColor(255, 0, 0));
  src.SetPixel(1, 0, clBlack);
  src.SetPixel(2, 0, RGBColor(10, 20, 30));
  src.SetPixel(3, 0, RGBColor(40, 50, 60));
  TPictureAlpha plane;
  plane.Source = asPlane;
  plane.Plane = {255, 0, 0, 0};
  auto out = StretchRgba(src, plane, {{2, 1}});
  EXPECT_EQ(out[0].At(0, 0), 0x80FF0000u);  // red, opacity 128
  EXPECT_EQ(out[0].At(1, 0), 0u);            // nothing opaque: stored 0, 0, 0, 0

  for (std::int32_t x = 0; x < 4; ++x) src.ScanLine(0)[4 * x + 3] = plane.Plane[static_cast<std::size_t>(x)];
  TPictureAlpha fourth;
  fourth.Source = asFourthByte;
  EXPECT_EQ(StretchRgba(src, fourth, {{2, 1}})[0].Pixels, out[0].Pixels);
}

// A tall narrow picture, read in bands of many rows, of blocks of 300 rows: opaque red,
// transparent green, half-opaque blue. Each destination row covers one block and takes
// exactly its colour, from the fourth byte or a plane alike; a row taken from the wrong
// block, or opacity from the wrong row, would show.
TEST(AlphaStretch, TallNarrowPictureKeepsEachBlock) {
  const std::uint32_t colours[] = {0xFFFF0000u, 0x0000FF00u, 0x800000FFu};  // alpha, red, green, blue
  for (const std::int32_t w : {1, 3}) {
    TBitmap src;
    src.SetPixelFormat(pf32bit);
    src.SetSize(w, 9000);
    TPictureAlpha plane;
    plane.Source = asPlane;
    for (std::int32_t y = 0; y < src.Height(); ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint32_t c = colours[(y / 300) % 3];
        std::memcpy(src.ScanLine(y) + 4 * x, &c, 4);
        plane.Plane.push_back(static_cast<std::uint8_t>(c >> 24));
      }
    TPictureAlpha fourth;
    fourth.Source = asFourthByte;
    for (const TPictureAlpha& alpha : {fourth, plane}) {
      const TRgbaImage out = StretchRgba(src, alpha, {{w, 30}})[0];
      for (std::int32_t y = 0; y < 30; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
          const std::uint32_t c = colours[y % 3];
          ASSERT_EQ(out.At(x, y), c >> 24 == 0 ? 0u : c) << w << " wide, row " << y << ", plane " << (alpha.Source == asPlane);
        }
    }
  }
  // More rows whole within one destination row than the 32-bit sums hold at once (in
  // bands of 1365 rows, which do not end where the sums are folded).
  TBitmap src;
  src.SetPixelFormat(pf32bit);
  src.SetSize(3, 200000);
  for (std::int32_t y = 0; y < src.Height(); ++y)
    for (std::int32_t x = 0; x < 3; ++x) std::memcpy(src.ScanLine(y) + 4 * x, &colours[2], 4);
  TPictureAlpha fourth;
  fourth.Source = asFourthByte;
  for (const TRgbaImage& out : StretchRgba(src, fourth, {{1, 1}, {3, 2}}))
    EXPECT_EQ(out.Pixels, std::vector<std::uint32_t>(out.Pixels.size(), colours[2])) << out.Width << " x " << out.Height;
}

// A disc with a soft edge over transparent black: every pixel that keeps some opacity
// keeps the disc's colour (no dark fringe), at every size.
TEST(AlphaStretch, SoftEdgedDiscHasNoFringe) {
  const std::int32_t n = 300;
  TBitmap src;
  src.SetPixelFormat(pf32bit);
  src.SetSize(n, n);
  for (std::int32_t y = 0; y < n; ++y) {
    std::uint8_t* row = src.ScanLine(y);
    for (std::int32_t x = 0; x < n; ++x) {
      const double d = std::hypot(x + 0.5 - n / 2.0, y + 0.5 - n / 2.0);
      const double a = std::clamp((n * 0.4 - d) / (n * 0.1), 0.0, 1.0);
      const bool inside = a > 0;
      row[4 * x] = inside ? 40 : 0;  // blue
      row[4 * x + 1] = inside ? 120 : 0;
      row[4 * x + 2] = inside ? 220 : 0;
      row[4 * x + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
  }
  TPictureAlpha alpha;
  alpha.Source = asFourthByte;
  bool sawHalf = false;
  for (const TRgbaImage& image : StretchRgba(src, alpha, {{16, 16}, {32, 32}, {48, 48}, {256, 256}}))
    for (const std::uint32_t px : image.Pixels) {
      if (A(px) == 0) {
        EXPECT_EQ(px, 0u);
        continue;
      }
      sawHalf |= A(px) > 100 && A(px) < 156;
      EXPECT_NEAR(R(px), 220, 1);
      EXPECT_NEAR(G(px), 120, 1);
      EXPECT_NEAR(B(px), 40, 1);
    }
  EXPECT_TRUE(sawHalf);
}

TEST(AlphaStretch, EnlargingAndRefusals) {
  TBitmap src;
  src.SetPixelFormat(pf24bit);
  src.SetSize(2, 1);
  src.SetPixel(0, 0, clBlack);
  src.SetPixel(1, 0, clWhite);
  const auto big = StretchRgba(src, TPictureAlpha{}, {{4, 3}});
  for (std::int32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(big[0].At(0, y), 0xFF000000u);
    EXPECT_EQ(big[0].At(3, y), 0xFFFFFFFFu);
  }
  EXPECT_THROW(StretchRgba(src, TPictureAlpha{}, {{0, 4}}), EInvalidOperation);
  TPictureAlpha wrong;
  wrong.Source = asPlane;
  wrong.Plane = {255};  // one value for two pixels
  EXPECT_THROW(StretchRgba(src, wrong, {{4, 4}}), EInternalError);
}

// Pictures wider than the working width are averaged across to it first: the working
// memory stays bounded, and the result stays within a level of the direct average.
TEST(AlphaStretch, VeryWidePicturesStayClose) {
  TBitmap src;
  Noise(src, 40000, 3, pf24bit, 11);
  for (const TStretchSize size : {TStretchSize{16, 16}, TStretchSize{256, 1}, TStretchSize{7, 5}}) {
    TBitmap expected;
    expected.SetSize(size.Width, size.Height);
    StretchHalftone(expected, src);
    const TRgbaImage out = StretchRgba(src, TPictureAlpha{}, {size})[0];
    for (std::int32_t y = 0; y < size.Height; ++y)
      for (std::int32_t x = 0; x < size.Width; ++x) {
        const TColor e = expected.Pixel(x, y);
        const std::uint32_t px = out.At(x, y);
        ASSERT_NEAR(R(px), GetRValue(e), 1);
        ASSERT_NEAR(G(px), GetGValue(e), 1);
        ASSERT_NEAR(B(px), GetBValue(e), 1);
      }
  }
}
