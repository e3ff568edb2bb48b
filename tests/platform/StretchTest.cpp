/*
 * Checks StretchHalftone by the pixels it leaves in the destination, whose size, set beforehand,
 * decides the scale. Each test fills a source bitmap, stretches it and compares pixels exactly, so
 * rounding counts too.
 */
#include <gtest/gtest.h>

#include "Bitmap.h"
#include "Stretch.h"

using namespace morvane;

namespace {

void Fill(TBitmap& b, std::int32_t w, std::int32_t h, TColor c, TPixelFormat f = pf24bit) {
  b.SetPixelFormat(f);
  b.SetSize(w, h);
  b.FillRect({0, 0, w, h}, c);
}

}  // namespace

TEST(Stretch, AveragesAreaWeighted) {
  // 4 x 1 of black, white, black, white into 2 x 1: each half averages to 128.
  TBitmap src;
  Fill(src, 4, 1, clBlack);
  src.SetPixel(1, 0, clWhite);
  src.SetPixel(3, 0, clWhite);
  TBitmap dst;
  dst.SetSize(2, 1);
  StretchHalftone(dst, src);
  // (0 + 255) / 2 is 127.5, so 128 also pins rounding up at the half.
  EXPECT_EQ(dst.Pixel(0, 0), RGBColor(128, 128, 128));
  EXPECT_EQ(dst.Pixel(1, 0), RGBColor(128, 128, 128));
  // 3 x 1 into 2 x 1: the middle pixel is shared half and half.
  TBitmap src3;
  Fill(src3, 3, 1, clBlack);
  src3.SetPixel(1, 0, RGBColor(90, 90, 90));
  StretchHalftone(dst, src3);
  // Each target pixel spans 1.5 source pixels: (1 * 0 + 0.5 * 90) / 1.5 = 30.
  EXPECT_EQ(dst.Pixel(0, 0), RGBColor(30, 30, 30));
  EXPECT_EQ(dst.Pixel(1, 0), RGBColor(30, 30, 30));
}

TEST(Stretch, EnlargesAndKeepsUniformColour) {
  TBitmap src;
  Fill(src, 2, 2, RGBColor(10, 200, 30), pf8bit);
  TBitmap dst;
  dst.SetSize(7, 5);
  StretchHalftone(dst, src);
  for (std::int32_t y = 0; y < 5; ++y)
    for (std::int32_t x = 0; x < 7; ++x) EXPECT_EQ(dst.Pixel(x, y), src.Pixel(0, 0));
  // A 1 x 2 picture enlarged to 1 x 4: top half one colour, bottom half the other.
  TBitmap two;
  Fill(two, 1, 2, clBlack);
  two.SetPixel(0, 1, clWhite);
  TBitmap tall;
  tall.SetSize(1, 4);
  StretchHalftone(tall, two);
  // Each target row lies within one source row, so blending between rows would show as grey here.
  EXPECT_EQ(tall.Pixel(0, 0), clBlack);
  EXPECT_EQ(tall.Pixel(0, 1), clBlack);
  EXPECT_EQ(tall.Pixel(0, 2), clWhite);
  EXPECT_EQ(tall.Pixel(0, 3), clWhite);
}

TEST(Stretch, WidePictureIsSqueezedNotLetterboxed) {
  TBitmap src;
  Fill(src, 200, 50, RGBColor(0, 0, 255));
  src.FillRect({0, 0, 100, 50}, RGBColor(255, 0, 0));
  TBitmap dst;
  dst.SetSize(32, 32);
  StretchHalftone(dst, src);
  // 200 / 32 = 6.25 columns per pixel, so column 16 starts at exactly 100, where the colour
  // changes, and neither neighbour mixes.
  EXPECT_EQ(dst.Pixel(0, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(dst.Pixel(15, 31), RGBColor(255, 0, 0));
  EXPECT_EQ(dst.Pixel(16, 0), RGBColor(0, 0, 255));
  EXPECT_EQ(dst.Pixel(31, 31), RGBColor(0, 0, 255));
}

TEST(Stretch, EveryFormatGivesTheSameColour) {
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
    TBitmap src;
    Fill(src, 9, 9, clWhite, f);
    TBitmap dst;
    dst.SetSize(4, 4);
    // Starts black so that a stretch that writes nothing fails.
    dst.FillRect({0, 0, 4, 4}, clBlack);
    StretchHalftone(dst, src);
    EXPECT_EQ(dst.Pixel(3, 3), clWhite) << int(f);
  }
}
