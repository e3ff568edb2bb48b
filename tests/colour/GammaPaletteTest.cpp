// Gamma table and the colour and gray palettes.

#include <gtest/gtest.h>

#include <vector>

#include "ByteWriter.h"
#include "GraphicColor.h"

namespace morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fourth member is set to 0, so a palette built here can be compared with a result entry by
// entry.
TPaletteEntry Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 0}; }

// The listed values fit 255 times (i / 255) to the power 1 / 2.2, rounded: for 128, 0.502 to the
// power 0.4545 is 0.731, which gives 186. A new manager therefore has a working table before
// SetupGamma is called.
TEST(GammaTable, AfterConstruction) {
  TColorManager m;
  const std::pair<int, int> entries[] = {{0, 0}, {1, 21}, {64, 136}, {128, 186}, {192, 224}, {255, 255}};
  for (auto [i, v] : entries) EXPECT_EQ(m.GammaTable()[i], v) << i;
  for (int i = 1; i < 256; ++i) EXPECT_GE(m.GammaTable()[i], m.GammaTable()[i - 1]);
}

TEST(GammaTable, FileGammaNearOneIsIdentity) {
  TColorManager m;
  // The exponent is the inverse of the product of the two gammas. Here 0.45455 times 2.2 is
  // 1.00001, so near to 1 that rounding gives back the index itself.
  m.SetupGamma(45455 / 100000.0f, 2.2f);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(m.GammaTable()[i], i);
}

TEST(GammaTable, StoredValues) {
  struct Case { float image, screen, storedImage, storedScreen; };
  // A gamma of zero or less is replaced on its own, by 1.0 for the image or 2.2 for the screen,
  // while the other argument is kept. Positive values are stored unchanged, so the floats can be
  // compared exactly.
  const Case cases[] = {{0.0f, 2.2f, 1.0f, 2.2f},  {-1.0f, 2.2f, 1.0f, 2.2f}, {0.5f, 0.0f, 0.5f, 2.2f},
                        {0.5f, -3.0f, 0.5f, 2.2f}, {0.45f, 1.8f, 0.45f, 1.8f}};
  for (const Case& c : cases) {
    TColorManager m;
    m.SetupGamma(c.image, c.screen);
    EXPECT_EQ(m.ImageGamma(), c.storedImage);
    EXPECT_EQ(m.ScreenGamma(), c.storedScreen);
  }
  TColorManager m;
  m.SetupGamma(0.0f, 0.0f);
  EXPECT_EQ(m.GammaTable()[128], 186);  // the construction table again
}

// Depths below 8 bits: the ranges follow the depths when SetupGamma runs.
TEST(GammaTable, DepthRanges) {
  struct Case { const char* name; int s, t; std::vector<std::pair<int, int>> entries; };
  // With 2 bits shown at 4, index and result both end at 15: 15 times (1 / 15) to the power 1 /
  // 2.2 is 4.4, stored as 4. With 8 bits shown at 4 the index ends at 255 and the result at 15, so
  // 128 gives 15 times 0.731, or 10.97, stored as 11.
  const Case cases[] = {
      {"2 bits shown at 4: 0..15 onto 0..15", 2, 4,
       {{0, 0}, {1, 4}, {2, 6}, {3, 7}, {4, 8}, {7, 11}, {8, 11}, {10, 12}, {14, 15}, {15, 15},
        {16, 72}, {128, 186}, {255, 255}}},  // past 15: the earlier table
      {"8 bits to 4: 0..255 onto 0..15", 8, 4,
       {{1, 1}, {2, 2}, {3, 2}, {50, 7}, {128, 11}, {200, 13}, {254, 15}, {255, 15}}},
      {"4 bits to 16: capped at 256 entries", 4, 16, {{0, 0}, {1, 21}, {255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TColorManager m;
    // Both depths have to be set before SetupGamma, which reads them to choose the ranges.
    m.SetSourceSampleBits(static_cast<std::uint8_t>(c.s));
    m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
    m.SetupGamma(1.0f, 2.2f);
    for (auto [i, v] : c.entries) EXPECT_EQ(m.GammaTable()[i], v) << i;
    // Later depth changes do not rebuild the table.
    m.SetTargetSampleBits(8);
    for (auto [i, v] : c.entries) EXPECT_EQ(m.GammaTable()[i], v) << i;
  }
}

// One call of BuildColorPalette with the manager's state for it. An interleaved layout takes a
// single block, a planar one a block per component. The result is compared whole, so expected
// fixes the number of entries as well as their colours.
struct PaletteCase {
  const char* name;
  int s, t;
  TRowFlags sourceFlags, targetFlags;
  TPaletteLayout layout;
  std::vector<Bytes> blocks;
  std::uint32_t colorCount;
  bool orderFlag;
  TPalette expected;
};

// The low byte goes first: 0x8000 becomes the bytes 00 80.
Bytes Words(std::initializer_list<std::uint16_t> words) {
  Bytes b;
  for (std::uint16_t w : words) test::PutLE16(b, w);  // machine order on this platform
  return b;
}

// Entry i of the 16 takes colour i * 3 / 15, rounded down. Colours 0 to 2 thus fill five entries
// each, and the last colour gets entry 15 alone.
TPalette Ramp2to4(TPaletteEntry c0, TPaletteEntry c1, TPaletteEntry c2, TPaletteEntry c3) {
  TPalette p;
  for (int i = 0; i < 16; ++i) p.push_back(i < 5 ? c0 : i < 10 ? c1 : i < 15 ? c2 : c3);
  return p;
}

TEST(ColorPalette, Layouts) {
  const TPaletteEntry black{};
  Bytes colours300;
  TPalette first256;
  // The red byte wraps after 255, so colour 256 repeats colour 0. The result has to end at 256
  // entries even though the data goes on.
  for (int i = 0; i < 300; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    colours300.insert(colours300.end(), {v, static_cast<std::uint8_t>(255 - v), 7});
    if (i < 256) first256.push_back(Rgb(v, static_cast<std::uint8_t>(255 - v), 7));
  }
  TPalette eightToFour;
  // Entry i of 16 reads colour i * 255 / 15, which is 17 * i, so entry 15 lands exactly on colour
  // 255. Red holds the colour's number, which shows which one was taken.
  for (int i = 0; i < 16; ++i) eightToFour.push_back(Rgb(static_cast<std::uint8_t>(17 * i), 0, 1));
  Bytes grey256;
  for (int i = 0; i < 256; ++i) grey256.insert(grey256.end(), {static_cast<std::uint8_t>(i), 0, 1});
  // The order flag works in opposite ways: true puts blue first for interleaved bytes but red
  // first for interleaved words, and planar layouts ignore it. Words come down to bytes as v * 255
  // / 65535, rounded down, so 0x8000 gives 127, not 128. Swapping and scaling come before gamma:
  // 0x0081 is read as 0x8100, scales to 128 and leaves the table as 186.
  const std::vector<PaletteCase> cases = {
      {"2 colours for 1 bit", 1, 1, {}, {}, plInterleaved8x3, {{1, 2, 3, 4, 5, 6}}, 2, false,
       {Rgb(1, 2, 3), Rgb(4, 5, 6)}},
      {"order flag gives blue first", 8, 8, {}, {}, plInterleaved8x3, {{1, 2, 3}}, 1, true, {Rgb(3, 2, 1)}},
      {"4 colours for 2 bits shown at 4", 2, 4, {}, {}, plInterleaved8x3,
       {{10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}}, 4, false,
       Ramp2to4(Rgb(10, 11, 12), Rgb(20, 21, 22), Rgb(30, 31, 32), Rgb(40, 41, 42))},
      {"2 colours for 2 bits shown at 4: the rest black", 2, 4, {}, {}, plInterleaved8x3,
       {{10, 11, 12, 20, 21, 22}}, 2, false, Ramp2to4(Rgb(10, 11, 12), Rgb(20, 21, 22), black, black)},
      {"300 colours read 256", 8, 8, {}, {}, plInterleaved8x3, {colours300}, 300, false, first256},
      {"8 bits shown at 4 takes every 17th colour", 8, 4, {}, {}, plInterleaved8x3, {grey256}, 256, false,
       eightToFour},
      {"four bytes per colour", 8, 8, {}, {}, plInterleaved8x4, {{1, 2, 3, 99, 4, 5, 6, 99}}, 2, false,
       {Rgb(1, 2, 3), Rgb(4, 5, 6)}},
      {"gamma on 8-bit entries", 8, 8, {}, rfGamma, plInterleaved8x3, {{1, 64, 128}}, 1, false,
       {Rgb(21, 136, 186)}},
      {"planar bytes ignore the order flag", 8, 8, {}, {}, plPlanar8x3, {{1, 4}, {2, 5}, {3, 6}}, 2, true,
       {Rgb(1, 2, 3), Rgb(4, 5, 6)}},
      {"planar x4 reads three blocks", 8, 8, {}, {}, plPlanar8x4, {{1}, {2}, {3}}, 1, false, {Rgb(1, 2, 3)}},
      {"words: order flag false gives blue first", 8, 8, {}, {}, plInterleaved16x3,
       {Words({0xFFFF, 0x8000, 0x00FF})}, 1, false, {Rgb(0, 127, 255)}},
      {"words: order flag true gives red first", 8, 8, {}, {}, plInterleaved16x3,
       {Words({0xFFFF, 0x8000, 0x00FF})}, 1, true, {Rgb(255, 127, 0)}},
      {"words swapped and through gamma", 8, 8, rfSwapBytes, rfGamma, plInterleaved16x4,
       {Words({0x0081, 0x0041, 0x0002, 0x1234})}, 1, true, {Rgb(186, 136, 21)}},
      {"planar words", 8, 8, {}, {}, plPlanar16x3,
       {Words({0xFFFF, 0}), Words({0x8000, 0}), Words({0x00FF, 0xFFFF})}, 2, true,
       {Rgb(255, 127, 0), Rgb(0, 0, 255)}},
      {"planar x4 words", 8, 8, {}, {}, plPlanar16x4, {Words({0xFFFF}), Words({0}), Words({0})}, 1, false,
       {Rgb(255, 0, 0)}},
      {"unknown layout fills nothing", 8, 8, {}, {}, static_cast<TPaletteLayout>(8), {{1, 2, 3}}, 1, false,
       {black}},
      {"planar without three blocks fills nothing", 8, 8, {}, {}, plPlanar8x3, {{1}, {2}}, 1, false, {black}},
      {"no colours", 8, 8, {}, {}, plInterleaved8x3, {{}}, 0, false, {}},
      {"16-bit source at 8 bits reads past 255 as black", 16, 8, {}, {}, plInterleaved8x3,
       {{1, 2, 3}}, 1, false,
       [] {
         // The target depth of 8 bits sets the size of 256, although the data holds one colour.
         // Entries beyond the first keep their initial black.
         TPalette p(256);
         p[0] = Rgb(1, 2, 3);
         return p;
       }()},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each row keeps depths and flags of one case out of the next.
    TColorManager m;
    m.SetSourceSampleBits(static_cast<std::uint8_t>(c.s));
    m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
    m.SetSourceFlags(c.sourceFlags);
    m.SetTargetFlags(c.targetFlags);
    // These pointers refer to the bytes inside the case, which outlive the call. The number of
    // pointers tells the builder how many planes it was given.
    std::vector<const void*> data;
    for (const Bytes& b : c.blocks) data.push_back(b.data());
    EXPECT_EQ(m.BuildColorPalette(data, c.layout, c.colorCount, c.orderFlag), c.expected);
  }
}

TEST(ColorPalette, OwnedByTheBitmap) {
  TColorManager m;
  m.SetSourceSampleBits(1);
  m.SetTargetSampleBits(1);
  const Bytes chunk = {255, 0, 0, 0, 0, 255};
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf1bit);
  bitmap.SetSize(2, 1);
  // This call passes a single pointer instead of a list of blocks, which suits an interleaved
  // layout. The palette is a temporary, so the bitmap must hold what it needs of it after this
  // statement.
  bitmap.SetPalette(m.BuildColorPalette(chunk.data(), plInterleaved8x3, 2, false));
  *bitmap.ScanLine(0) = 0x40;  // pixels 0 and 1
  // The highest bit is the leftmost pixel: 0x40 is 01000000 in binary, so pixel 0 has index 0 and
  // pixel 1 has index 1.
  EXPECT_EQ(bitmap.Pixel(0, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(1, 0), RGBColor(0, 0, 255));
}

// The palette has 2 to the power n entries, where n is bits times samples, at most 8. Levels rise
// by 255 / (2^n - 1) in whole numbers, so 3 bits step by 36 and end at 252, not 255. Inverting
// takes 255 minus the level.
TEST(GrayPalette, Ramps) {
  struct Case { const char* name; int t, count; bool gamma, inverted; TPalette expected; };
  const auto ramp = [](std::initializer_list<int> levels) {
    TPalette p;
    for (int v : levels) p.push_back(Rgb(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                         static_cast<std::uint8_t>(v)));
    return p;
  };
  TPalette four, eight, eightInverted, eightGamma;
  for (int i = 0; i < 16; ++i) four.push_back(ramp({17 * i})[0]);
  // Its construction table supplies the expected gamma levels, as the managers under test never
  // call SetupGamma.
  TColorManager reference;
  for (int i = 0; i < 256; ++i) {
    eight.push_back(ramp({i})[0]);
    eightInverted.push_back(ramp({255 - i})[0]);
    eightGamma.push_back(ramp({reference.GammaTable()[i]})[0]);
  }
  const Case cases[] = {
      {"1 bit", 1, 1, false, false, ramp({0, 255})},
      {"1 bit inverted", 1, 1, false, true, ramp({255, 0})},
      {"2 bits", 2, 1, false, false, ramp({0, 85, 170, 255})},
      {"3 bits", 3, 1, false, false, ramp({0, 36, 72, 108, 144, 180, 216, 252})},
      {"4 bits", 4, 1, false, false, four},
      {"8 bits", 8, 1, false, false, eight},
      {"8 bits inverted", 8, 1, false, true, eightInverted},
      {"8 bits through gamma", 8, 1, true, false, eightGamma},
      {"bits x samples capped at 8", 4, 3, false, false, eight},
      {"16 bits", 16, 1, false, false, eight},
      {"2 bits x 2 samples", 2, 2, false, false, four},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TColorManager m;
    m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
    m.SetTargetSampleCount(static_cast<std::uint8_t>(c.count));
    if (c.gamma) m.SetTargetFlags(rfGamma);
    EXPECT_EQ(m.BuildGrayPalette(c.inverted), c.expected);
  }
  // A fixed number checks the gamma path apart from the reference table used above. The depth is
  // left at its construction value, which must give more than 128 entries.
  TColorManager m;
  m.SetTargetFlags(rfGamma);
  EXPECT_EQ(m.BuildGrayPalette(false)[128], Rgb(186, 186, 186));
}

}  // namespace
}  // namespace morvane
