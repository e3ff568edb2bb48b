/*
 * Checks the in-memory bitmap: row layout, palettes, resizing, shared pixels, drawing, format
 * conversion and bulk row reading. Cases set a format and a size, write through SetPixel or
 * directly into ScanLine, and read back through Pixel, which resolves palette indexes to colours.
 * Many loop over the pixel formats, because one rule must hold whether a pixel is a bit, an index
 * or a colour. Refused calls are checked for the kind of exception, and some for the message or
 * for the bitmap being left unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "Exceptions.h"

using namespace morvane;

TEST(Bitmap, NewBitmapIsEmptyDeviceFormat) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.PixelFormat(), pfDevice);
  EXPECT_FALSE(b.Transparent());
  // An empty bitmap has no bottom-left pixel to take the colour from.
  EXPECT_EQ(b.TransparentColor(), clNone);
}

TEST(Bitmap, RowsArePaddedToWords) {
  struct Case { TPixelFormat format; std::int32_t width; std::size_t rowBytes; };
  // Row sizes round up to a multiple of 4 bytes: 33 pixels at 1 bit need 5 bytes and take 8; 3
  // pixels at 24 bits need 9 and take 12. The device format counts 4 bytes per pixel.
  const Case cases[] = {{pf1bit, 1, 4}, {pf1bit, 33, 8}, {pf4bit, 9, 8}, {pf8bit, 5, 8},
                        {pf15bit, 3, 8}, {pf16bit, 2, 4}, {pf24bit, 3, 12}, {pf24bit, 1, 4},
                        {pf32bit, 3, 12}, {pfDevice, 1, 4}};
  for (const auto& c : cases) {
    TBitmap b;
    b.SetPixelFormat(c.format);
    b.SetSize(c.width, 2);
    EXPECT_EQ(b.RowBytes(), c.rowBytes) << int(c.format) << " x " << c.width;
    // Rows lie one after another in memory, top row first, so the next row starts exactly RowBytes
    // further on.
    EXPECT_EQ(b.ConstScanLine(1) - b.ConstScanLine(0), static_cast<std::ptrdiff_t>(c.rowBytes));
  }
}

// Storage for a loader that writes every pixel may come back used (large storage is
// recycled); the padding after the pixels is still zero, so that a file written from the
// bitmap does not depend on what the storage held before.
TEST(Bitmap, UnfilledStorageHasZeroPadding) {
  {
    TBitmap used;
    // This takes 4096 * 300 = 1228800 bytes, filled with 0xFF and released at the end of the
    // block, so that the cases below can be handed the same storage.
    used.NewImage(1024, 300, pf32bit, false);
    for (std::int32_t y = 0; y < used.Height(); ++y) std::memset(used.ScanLine(y), 0xFF, used.RowBytes());
  }
  struct Case { TPixelFormat format; std::int32_t width, height; std::size_t used, rowBytes; };
  // The first three cases need 3072 * 400 = 1228800 bytes, exactly the size just released; the
  // others come close. "used" counts the bytes that hold pixels: 24545 pixels at 1 bit reach into
  // byte 3069, and the unused bits of that last byte are not checked.
  const Case cases[] = {{pf24bit, 1023, 400, 3069, 3072}, {pf8bit, 3071, 400, 3071, 3072},
                        {pf1bit, 24545, 400, 3069, 3072}, {pf8bit, 1, 300000, 1, 4}, {pf24bit, 5, 80000, 15, 16}};
  for (const auto& c : cases) {
    TBitmap b;
    b.NewImage(c.width, c.height, c.format, false);
    ASSERT_EQ(b.RowBytes(), c.rowBytes);
    for (std::int32_t y = 0; y < b.Height(); ++y)
      for (std::size_t i = c.used; i < b.RowBytes(); ++i)
        ASSERT_EQ(b.ConstScanLine(y)[i], 0) << int(c.format) << ", row " << y << ", byte " << i;
    std::memset(b.ScanLine(0), 0xFF, b.RowBytes());  // the next case gets used storage too
  }
}

TEST(Bitmap, NewIndexedBitmapsGetDefaultPalettes) {
  EXPECT_EQ(DefaultPaletteFor(pf1bit).size(), 2u);
  EXPECT_EQ(DefaultPaletteFor(pf4bit).size(), 16u);
  const TPalette halftone = DefaultPaletteFor(pf8bit);
  ASSERT_EQ(halftone.size(), 256u);
  EXPECT_EQ(halftone.front(), (TPaletteEntry{0, 0, 0, 0}));
  // White must be present, but its position in the palette is left open.
  bool hasWhite = false;
  for (const auto& e : halftone) hasWhite |= e == TPaletteEntry{255, 255, 255, 0};
  EXPECT_TRUE(hasWhite);
  EXPECT_TRUE(DefaultPaletteFor(pf24bit).empty());
}

TEST(Bitmap, ResizeFillsWhiteAndKeepsTopLeft) {
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
    TBitmap b;
    b.SetPixelFormat(f);
    b.SetSize(3, 2);
    EXPECT_EQ(b.Pixel(2, 1), clWhite) << int(f);
    b.SetPixel(0, 0, clBlack);
    b.SetPixel(2, 1, clBlack);
    // Each of the two calls resizes on its own, so the pixels must survive both.
    b.SetWidth(5);
    b.SetHeight(4);
    EXPECT_EQ(b.PixelFormat(), f);
    EXPECT_EQ(b.Pixel(0, 0), clBlack) << int(f);
    // This pixel shows that rows are copied one by one. At 24 bits the row grows from 12 to 16
    // bytes, so copying the storage as one block would shift the second row.
    EXPECT_EQ(b.Pixel(2, 1), clBlack) << int(f);
    EXPECT_EQ(b.Pixel(4, 3), clWhite) << int(f);
    EXPECT_EQ(b.Pixel(1, 0), clWhite) << int(f);
    b.SetSize(1, 1);
    EXPECT_EQ(b.Pixel(0, 0), clBlack) << int(f);
  }
}

TEST(Bitmap, ResizeKeepsPalette) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  // Entry 7 alone is white, so the fill done by SetSize must look white up in this palette;
  // writing a fixed index would fail.
  TPalette p(256, TPaletteEntry{1, 2, 3, 0});
  p[7] = {255, 255, 255, 0};
  b.SetPalette(p);
  b.SetSize(2, 2);
  EXPECT_EQ(b.Palette(), p);
  EXPECT_EQ(b.ConstScanLine(0)[0], 7);  // white is palette entry 7
}

TEST(Bitmap, ZeroSideLeavesEmptyButRemembersOther) {
  TBitmap b;
  // With a height of 0 there are no pixels yet, but the width is kept, so setting the height later
  // gives a full 10 x 3 bitmap.
  b.SetWidth(10);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Width(), 10);
  b.SetHeight(3);
  EXPECT_FALSE(b.Empty());
  EXPECT_EQ(b.Pixel(9, 2), clWhite);
}

TEST(Bitmap, OversizedStorageIsRefusedBeforeAllocating) {
  TBitmap b;
  b.SetSize(4, 4);
  EXPECT_THROW(
      {
        try {
          // At 4 bytes per pixel this would take 256 billion bytes.
          b.SetSize(2000000000, 32);
        } catch (const EOutOfResources& e) {
          EXPECT_STREQ(e.what(), "Ungültige Bildgröße");
          // The inner handler checks the message, then throws again so that EXPECT_THROW sees the
          // exception and checks its type.
          throw;
        }
      },
      EOutOfResources);
  EXPECT_EQ(b.Width(), 4);  // unchanged
  EXPECT_EQ(b.Height(), 4);
}

TEST(Bitmap, AssignSharesPixelsUntilWritten) {
  TBitmap a;
  a.SetPixelFormat(pf24bit);
  a.SetSize(4, 4);
  a.SetTransparentColor(RGBColor(1, 2, 3));
  a.SetTransparent(true);
  TBitmap b;
  b.Assign(a);
  EXPECT_TRUE(a.SharesPixelsWith(b));
  EXPECT_EQ(b.PixelFormat(), pf24bit);
  EXPECT_TRUE(b.Transparent());
  EXPECT_EQ(b.TransparentColor(), RGBColor(1, 2, 3));
  // The first write gives b pixels of its own; without that step the change would show in a as
  // well.
  b.SetPixel(0, 0, clBlack);
  EXPECT_FALSE(a.SharesPixelsWith(b));
  EXPECT_EQ(a.Pixel(0, 0), clWhite);
  EXPECT_EQ(b.Pixel(0, 0), clBlack);
}

TEST(Bitmap, TransparentColorIsBottomLeftUnlessSet) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(3, 3);
  // In a bitmap 3 high, row 2 is the bottom one.
  b.SetPixel(0, 2, RGBColor(10, 20, 30));
  EXPECT_EQ(b.TransparentColor(), RGBColor(10, 20, 30));
  b.SetTransparentColor(RGBColor(1, 1, 1));
  EXPECT_EQ(b.TransparentColor(), RGBColor(1, 1, 1));
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(2, 2);
  mono.SetPixel(0, 1, clBlack);
  // A 1-bit bitmap gives white even though its bottom-left pixel is black.
  EXPECT_EQ(mono.TransparentColor(), clWhite);
}

TEST(Bitmap, FillRectClipsAndColours) {
  TBitmap b;
  b.SetSize(4, 4);
  // Right and bottom are exclusive. Clipped to the 4 x 4 bitmap the rectangle becomes {0, 1, 2,
  // 4}: columns 0 and 1, rows 1 to 3. The white pixels checked below lie just right of it and just
  // above it.
  b.FillRect({-2, 1, 2, 9}, RGBColor(0, 255, 0));
  EXPECT_EQ(b.Pixel(0, 1), RGBColor(0, 255, 0));
  EXPECT_EQ(b.Pixel(1, 3), RGBColor(0, 255, 0));
  EXPECT_EQ(b.Pixel(2, 1), clWhite);
  EXPECT_EQ(b.Pixel(0, 0), clWhite);
}

TEST(Bitmap, DrawResolvesPaletteIntoDeviceFormat) {
  TBitmap src;
  src.SetPixelFormat(pf8bit);
  TPalette p(4);
  p[0] = {255, 0, 0, 0};
  p[1] = {0, 0, 255, 0};
  src.SetPalette(p);
  src.SetSize(2, 2);
  // Indexes are written straight into the rows, since SetPixel takes a colour and could not store
  // an index beyond the palette.
  src.ScanLine(0)[0] = 0;
  src.ScanLine(0)[1] = 1;
  src.ScanLine(1)[0] = 200;  // beyond the palette: black
  src.ScanLine(1)[1] = 1;
  TBitmap dst;
  dst.SetSize(4, 4);
  dst.Draw(1, 1, src);
  EXPECT_EQ(dst.Pixel(0, 0), clWhite);
  EXPECT_EQ(dst.Pixel(1, 1), RGBColor(255, 0, 0));
  EXPECT_EQ(dst.Pixel(2, 1), RGBColor(0, 0, 255));
  EXPECT_EQ(dst.Pixel(1, 2), clBlack);
  EXPECT_EQ(dst.Pixel(3, 3), clWhite);
  dst.Draw(3, -1, src);  // clipped on two sides
  // Drawn at (3, -1), the source's first row lies above the bitmap and its second column beyond
  // the right edge. What remains is source pixel (0, 1), index 200, which reads black.
  EXPECT_EQ(dst.Pixel(3, 0), clBlack);
}

TEST(Bitmap, DrawIntoIndexedPicksNearestEntry) {
  TBitmap src;
  src.SetPixelFormat(pf24bit);
  src.SetSize(1, 1);
  src.SetPixel(0, 0, RGBColor(250, 5, 5));
  TBitmap dst;
  dst.SetPixelFormat(pf4bit);
  dst.SetSize(2, 1);
  dst.Draw(1, 0, src);
  EXPECT_EQ(dst.Pixel(1, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(dst.Pixel(0, 0), clWhite);
}

TEST(Bitmap, SetPixelFormatConvertsPixels) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(2, 1);
  b.SetPixel(0, 0, RGBColor(255, 0, 0));
  // Full red and white survive 16 bits, whose fields can hold both extremes.
  b.SetPixelFormat(pf16bit);
  EXPECT_EQ(b.Pixel(0, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(b.Pixel(1, 0), clWhite);
  // With two colours left, red turns black while white stays white.
  b.SetPixelFormat(pf1bit);
  EXPECT_EQ(b.Pixel(0, 0), clBlack);
  EXPECT_EQ(b.Pixel(1, 0), clWhite);
}

TEST(Bitmap, ProgressCallsHandler) {
  // Probe derives from TBitmap so that the test can call Progress and see its arguments reach the
  // handler unchanged.
  struct Probe : TBitmap {
    void Fire() { Progress(this, psRunning, 50, true, {0, 1, 2, 3}, ""); }
  } b;
  int calls = 0;
  b.OnProgress = [&](TBitmap* sender, TProgressStage stage, std::uint8_t pct, bool redraw, const TRect& r,
                     const std::string&) {
    ++calls;
    EXPECT_EQ(sender, &b);
    EXPECT_EQ(stage, psRunning);
    EXPECT_EQ(pct, 50);
    EXPECT_TRUE(redraw);
    EXPECT_EQ(r, (TRect{0, 1, 2, 3}));
  };
  b.Fire();
  EXPECT_EQ(calls, 1);
}

// Rows read many at a time give what each pixel reads alone: palette colours resolved
// (an index past the palette reads black), rows one after another, few pixels or many.
TEST(Bitmap, RowsToBGRAReadsEachPixelAsAlone) {
  // Three entries, while the indexes written below run from 0 to 4, so 3 and 4 lie past the end.
  const TPalette shortPalette = {{10, 20, 30, 0}, {200, 100, 50, 0}, {1, 2, 3, 0}};
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    TBitmap b;
    b.SetPixelFormat(f);
    b.SetSize(5, 300);
    if (f == pf4bit || f == pf8bit) b.SetPalette(shortPalette);
    for (std::int32_t y = 0; y < b.Height(); ++y)
      for (std::int32_t x = 0; x < b.Width(); ++x) {
        if (f == pf4bit || f == pf8bit) {
          std::uint8_t* row = b.ScanLine(y);
          const auto index = static_cast<std::uint8_t>((x + y) % 5);  // 3 and 4: past the palette
          // At 4 bits two pixels share a byte: an even x takes the high half, an odd x the low
          // half. Masking keeps the neighbour written before it.
          if (f == pf8bit) row[x] = index;
          else row[x / 2] = static_cast<std::uint8_t>(x % 2 ? (row[x / 2] & 0xF0) | index : (row[x / 2] & 0x0F) | index << 4);
        } else {
          b.SetPixel(x, y, RGBColor(static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y), 77));
        }
      }
    struct Span { std::int32_t y, rows, x, count; };
    // The spans cover a part of a few rows, the whole bitmap, a narrow strip of many rows, and the
    // very last pixel.
    for (const Span s : {Span{7, 3, 1, 3}, Span{0, 300, 0, 5}, Span{100, 150, 2, 2}, Span{299, 1, 4, 1}}) {
      std::vector<std::uint32_t> out(static_cast<std::size_t>(s.rows) * s.count);
      // The output has no padding: the rows follow each other at s.count * 4 bytes.
      RowsToBGRA(b, s.y, s.rows, reinterpret_cast<std::uint8_t*>(out.data()), s.x, s.count);
      for (std::int32_t r = 0; r < s.rows; ++r)
        for (std::int32_t i = 0; i < s.count; ++i) {
          // Stored as blue, green, red, fourth byte, a pixel reads on a little-endian machine as a
          // number with blue lowest. The fourth byte is not compared.
          const std::uint32_t v = out[static_cast<std::size_t>(r) * s.count + i];
          ASSERT_EQ(RGBColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF), b.Pixel(s.x + i, s.y + r))
              << int(f) << " at " << s.x + i << "," << s.y + r << " of " << s.rows << " rows";
        }
    }
    std::vector<std::uint32_t> out(10);
    // Row 299 is the last, so asking for two rows from there runs one past the end and must be
    // refused, even though the buffer has room for both.
    EXPECT_THROW(RowsToBGRA(b, 299, 2, reinterpret_cast<std::uint8_t*>(out.data()), 0, 5), EInternalError);
  }
}

// A row outside the bitmap is a fault of the caller, not of a file: an internal error
// that no handler for bad files catches.
TEST(Bitmap, ScanLineOutOfRangeIsAnInternalError) {
  TBitmap b;
  b.SetSize(1, 1);
  TBitmap empty;
  struct Case {
    const char* name;
    TBitmap& bitmap;
    std::int32_t row;
  };
  for (const Case& c : {Case{"below", b, 1}, Case{"above", b, -1}, Case{"empty", empty, 0}}) {
    for (const bool constant : {false, true}) {
      // The order of the handlers matters: were EInternalError derived from Exception, the first
      // one would catch it and report a failure. This is what holds the two kinds apart.
      try {
        if (constant)
          (void)c.bitmap.ConstScanLine(c.row);
        else
          (void)c.bitmap.ScanLine(c.row);
        ADD_FAILURE() << c.name << " " << constant;
      } catch (const Exception&) {
        ADD_FAILURE() << c.name << " " << constant << ": caught as a file's error";
      } catch (const EInternalError& e) {
        EXPECT_STREQ(e.what(), PlatformStrings::SScanLineOutOfRange) << c.name << " " << constant;
      }
    }
  }
}
