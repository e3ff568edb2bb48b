// Settings, validation, dirty state, converter choice and its failure states.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "GraphicColor.h"
#include "GraphicStrings.h"

namespace morvane {
namespace {

namespace S = GraphicStrings;

// Runs f and gives the EColorConversionError text it raised, or nothing.
template <class F>
std::optional<std::string> ErrorOf(F&& f) {
  // Only EColorConversionError is turned into text; another exception leaves the helper and fails
  // the test.
  try {
    f();
  } catch (const EColorConversionError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Pins the number behind each enumerator listed, so that reordering or inserting one shows up
// here. The sizes are checked at compile time, the values at run time.
TEST(ColorEnums, FixedValues) {
  static_assert(sizeof(TColorLayout) == 1 && sizeof(TRowFlags) == 1);
  const std::vector<std::pair<TColorLayout, int>> layouts = {
      {lyUnknown, 0}, {lyIndexed, 1}, {lyGray, 2},     {lyGrayAlpha, 3}, {lyRGB, 4},
      {lyRGBA, 5},    {lyBGR, 6},     {lyBGRA, 7},     {lyUnserved, 8},  {lyCMYK, 9},
      {lyLab, 10},    {lyYCbCr, 11},  {lyPhotoYCC, 12}};
  for (auto [layout, value] : layouts) EXPECT_EQ(static_cast<int>(layout), value);

  EXPECT_EQ(TRowFlags(rfAlpha).Bits(), 1);
  EXPECT_EQ(TRowFlags(rfGamma).Bits(), 2);
  EXPECT_EQ(TRowFlags(rfSwapBytes).Bits(), 4);
  EXPECT_EQ(TRowFlags(rfLabScaledL).Bits(), 8);
  EXPECT_EQ(TRowFlags(rfLabBiasedAB).Bits(), 16);

  const std::vector<std::pair<TPaletteLayout, int>> palettes = {
      {plInterleaved8x3, 0},  {plInterleaved8x4, 1},  {plPlanar8x3, 2},  {plPlanar8x4, 3},
      {plInterleaved16x3, 4}, {plInterleaved16x4, 5}, {plPlanar16x3, 6}, {plPlanar16x4, 7}};
  for (auto [layout, value] : palettes) EXPECT_EQ(static_cast<int>(layout), value);
}

// Takes one set through its operators, in bit values: 2 + 4 = 6, adding 1 gives 7, taking 2 away
// leaves 5, and intersecting with 6 leaves 4. The steps build on each other, so their order
// matters.
TEST(ColorEnums, RowFlagSetOperations) {
  TRowFlags f{rfGamma, rfSwapBytes};
  EXPECT_EQ(f.Bits(), 6);
  EXPECT_TRUE(f.Contains(rfGamma));
  EXPECT_FALSE(f.Contains(rfAlpha));
  f += rfAlpha;
  EXPECT_EQ(f, TRowFlags::FromBits(7));
  f -= rfGamma;
  EXPECT_EQ(f, (rfAlpha | rfSwapBytes));
  EXPECT_EQ((f * TRowFlags{rfSwapBytes, rfGamma}), TRowFlags(rfSwapBytes));
  f.Exclude(rfAlpha).Exclude(rfSwapBytes);
  EXPECT_TRUE(f.Empty());
}

// The product is divided without rounding: 32768 * 255 / 65535 is about 127.5 and gives 127. A
// quotient too large for 16 bits, such as 13108 * 15 / 3 = 65540, and a division by zero both give
// 65535.
TEST(WordMulDivTest, TruncatedQuotient) {
  struct Case { std::uint16_t a, b, c, expected; };
  const Case cases[] = {
      {65535, 255, 65535, 255}, {65280, 255, 65535, 254}, {32768, 255, 65535, 127},
      {255, 255, 65535, 0},     {200, 65535, 255, 51400}, {1, 15, 3, 5},
      {3, 15, 3, 15},           {0, 1000, 7, 0},          {65535, 65535, 65535, 65535},
      // Outside what callers promise: saturates instead of faulting.
      {13108, 15, 3, 65535},    {5, 5, 0, 65535}};
  for (const Case& c : cases)
    EXPECT_EQ(WordMulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(ColorManagerSetup, Defaults) {
  TColorManager m;
  // A new manager counts as dirty and has no converter, so the first row to be converted makes the
  // choice.
  EXPECT_TRUE(m.Dirty());
  EXPECT_EQ(m.SourceSampleBits(), 8);
  EXPECT_EQ(m.TargetSampleBits(), 8);
  EXPECT_EQ(m.SourceSampleCount(), 3);
  EXPECT_EQ(m.TargetSampleCount(), 3);
  EXPECT_EQ(m.ImageGamma(), 1.0f);
  EXPECT_EQ(m.ScreenGamma(), 2.2f);
  EXPECT_EQ(m.SourceLayout(), lyRGB);
  EXPECT_EQ(m.TargetLayout(), lyBGR);
  EXPECT_EQ(m.LumaWeights(), (std::array<float, 3>{0.299f, 0.587f, 0.114f}));
  EXPECT_EQ(m.ChromaStepH(), 1);
  EXPECT_EQ(m.ChromaStepV(), 1);
  EXPECT_EQ(m.RowConverter(), nullptr);
  EXPECT_TRUE(m.SourceFlags().Empty());
  EXPECT_TRUE(m.TargetFlags().Empty());
  EXPECT_EQ(m.SourceBitmapFormat(), pf24bit);
  EXPECT_EQ(m.TargetBitmapFormat(), pf24bit);
}

// Lets a row of the table below name its setter; the two switches turn it into the matching getter
// and setter.
enum class Setter { SourceBits, TargetBits, SourceCount, TargetCount };

// The rows probe the limits: depths 1 and 16 pass while 0 and 17 fail, counts 1 and 4 pass while 0
// and 5 fail. Each row uses a fresh manager, so no setting carries over.
TEST(ColorManagerSetup, SetterValidation) {
  struct Case { Setter setter; int value; const char* error; };
  const Case cases[] = {
      {Setter::SourceBits, 0, S::SInvalidColorDepth},  {Setter::SourceBits, 1, nullptr},
      {Setter::SourceBits, 3, nullptr},                {Setter::SourceBits, 16, nullptr},
      {Setter::SourceBits, 17, S::SInvalidColorDepth}, {Setter::SourceBits, 255, S::SInvalidColorDepth},
      {Setter::TargetBits, 0, S::SInvalidColorDepth},  {Setter::TargetBits, 7, nullptr},
      {Setter::TargetBits, 17, S::SInvalidColorDepth}, {Setter::SourceCount, 0, S::SInvalidSampleCount},
      {Setter::SourceCount, 1, nullptr},               {Setter::SourceCount, 4, nullptr},
      {Setter::SourceCount, 5, S::SInvalidSampleCount}, {Setter::TargetCount, 0, S::SInvalidSampleCount},
      {Setter::TargetCount, 2, nullptr},               {Setter::TargetCount, 5, S::SInvalidSampleCount}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setter " << static_cast<int>(c.setter) << " value " << c.value);
    TColorManager m;
    m.ChooseConverter();  // clean, so that a change shows
    const auto value = static_cast<std::uint8_t>(c.value);
    const auto get = [&] {
      switch (c.setter) {
        case Setter::SourceBits: return m.SourceSampleBits();
        case Setter::TargetBits: return m.TargetSampleBits();
        case Setter::SourceCount: return m.SourceSampleCount();
        default: return m.TargetSampleCount();
      }
    };
    const std::uint8_t before = get();
    const auto error = ErrorOf([&] {
      switch (c.setter) {
        case Setter::SourceBits: m.SetSourceSampleBits(value); break;
        case Setter::TargetBits: m.SetTargetSampleBits(value); break;
        case Setter::SourceCount: m.SetSourceSampleCount(value); break;
        case Setter::TargetCount: m.SetTargetSampleCount(value); break;
      }
    });
    // A refused value must change nothing: the old value stays and the manager is still clean.
    if (c.error) {
      EXPECT_EQ(error, std::string(c.error));
      EXPECT_EQ(get(), before);
      EXPECT_FALSE(m.Dirty());
    } else {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(get(), value);
      // No accepted row repeats the default of 8 bits or 3 samples, so each is expected to make
      // the manager dirty; SameValueKeepsChoice covers the equal case.
      EXPECT_EQ(m.Dirty(), value != before);
    }
  }
}

// Setting what is already set must not cost a new choice. Four setters repeat the defaults and the
// manager stays clean, then one real change, lyBGR to lyRGB, makes it dirty.
TEST(ColorManagerSetup, SameValueKeepsChoice) {
  TColorManager m;
  m.ChooseConverter();
  ASSERT_EQ(m.RowConverter(), &TColorManager::TranslateTriplesSwapped);
  m.SetSourceSampleBits(8);
  m.SetTargetSampleCount(3);
  m.SetSourceLayout(lyRGB);
  m.SetTargetLayout(lyBGR);
  EXPECT_FALSE(m.Dirty());
  EXPECT_EQ(m.RowConverter(), &TColorManager::TranslateTriplesSwapped);
  m.SetTargetLayout(lyRGB);
  EXPECT_TRUE(m.Dirty());
}

// Flags can be set without making the manager dirty. The choice is then called by hand to show
// what it does to them: rfAlpha follows the layout on each side.
TEST(ColorManagerSetup, FlagsArePlainValues) {
  TColorManager m;
  m.ChooseConverter();
  m.SetSourceFlags(rfSwapBytes | rfLabScaledL);
  m.SetTargetFlags(rfGamma);
  EXPECT_FALSE(m.Dirty());
  // The choice sets or clears rfAlpha only.
  m.SetSourceLayout(lyRGBA);
  m.ChooseConverter();
  EXPECT_EQ(m.SourceFlags(), (TRowFlags{rfSwapBytes, rfLabScaledL, rfAlpha}));
  EXPECT_EQ(m.TargetFlags(), TRowFlags(rfGamma));
  // lyRGB has no alpha, so the choice must take rfAlpha out of the source flags again, while
  // lyBGRA on the target side keeps it.
  m.SetSourceLayout(lyRGB);
  m.SetTargetLayout(lyBGRA);
  m.SetTargetFlags(rfAlpha | rfGamma);
  m.SetSourceFlags(m.SourceFlags() + rfAlpha);
  m.ChooseConverter();
  EXPECT_EQ(m.SourceFlags(), (rfSwapBytes | rfLabScaledL));
  EXPECT_EQ(m.TargetFlags(), (rfAlpha | rfGamma));
}

// Kept and Swapped tell whether the first and third colour samples hold their places or trade
// them; None stands for a null converter, with or without an error.
enum class Pick { Indexed, Gray, Kept, Swapped, None };

// Each row ends in one of three ways: a converter and a clean state, no converter and a clean
// state, or an error that leaves the manager dirty. Only layouts and depths are set; the sample
// counts stay at their default of 3, even for layouts with another number of samples.
TEST(ColorManagerChoice, ConverterForSettings) {
  struct Case { TColorLayout source; int s; TColorLayout target; int t; Pick pick; const char* error; };
  const char* idx = S::SIndexedNotSupported;
  // Depth decides as well as layout: gray 8 to 8 goes to Indexed, 16 to 8 to Gray, and 16 to 4
  // finds nothing. For colour layouts the order of the three samples counts and alpha does not:
  // lyRGBA to lyRGB is Kept, lyBGR to lyRGBA is Swapped. A null error beside Pick::None means the
  // choice ends without a converter and without raising.
  const Case cases[] = {
      // As the PNG reader sets them.
      {lyGray, 1, lyGray, 1, Pick::Indexed, nullptr},
      {lyGray, 2, lyGray, 4, Pick::Indexed, nullptr},
      {lyGray, 4, lyGray, 4, Pick::Indexed, nullptr},
      {lyGray, 8, lyGray, 8, Pick::Indexed, nullptr},
      {lyGray, 16, lyGray, 8, Pick::Gray, nullptr},
      {lyIndexed, 1, lyIndexed, 1, Pick::Indexed, nullptr},
      {lyIndexed, 2, lyIndexed, 4, Pick::Indexed, nullptr},
      {lyIndexed, 8, lyIndexed, 8, Pick::Indexed, nullptr},
      {lyGrayAlpha, 8, lyIndexed, 8, Pick::Gray, nullptr},
      {lyGrayAlpha, 16, lyIndexed, 8, Pick::Gray, nullptr},
      {lyRGB, 8, lyBGR, 8, Pick::Swapped, nullptr},
      {lyRGB, 16, lyBGR, 8, Pick::Swapped, nullptr},
      {lyRGBA, 8, lyBGRA, 8, Pick::Swapped, nullptr},
      {lyRGBA, 16, lyBGRA, 8, Pick::Swapped, nullptr},
      // Order of the three colour samples.
      {lyRGB, 8, lyRGB, 8, Pick::Kept, nullptr},
      {lyRGBA, 8, lyRGB, 16, Pick::Kept, nullptr},
      {lyBGR, 8, lyRGBA, 8, Pick::Swapped, nullptr},
      {lyBGRA, 16, lyBGRA, 16, Pick::Kept, nullptr},
      {lyRGB, 4, lyBGR, 8, Pick::Swapped, nullptr},  // chosen; the converter writes nothing
      // Gray and indexed depths.
      {lyGray, 12, lyGray, 8, Pick::Indexed, nullptr},
      {lyGray, 8, lyGray, 16, Pick::Gray, nullptr},
      {lyGray, 16, lyGray, 4, Pick::None, nullptr},
      {lyGray, 4, lyGray, 16, Pick::None, nullptr},
      {lyGrayAlpha, 8, lyGray, 16, Pick::Gray, nullptr},
      {lyGrayAlpha, 4, lyIndexed, 8, Pick::None, nullptr},
      {lyGrayAlpha, 8, lyIndexed, 4, Pick::None, nullptr},
      {lyIndexed, 16, lyIndexed, 16, Pick::None, nullptr},
      {lyIndexed, 16, lyIndexed, 8, Pick::None, nullptr},
      {lyIndexed, 8, lyIndexed, 16, Pick::None, nullptr},
      {lyIndexed, 8, lyGray, 8, Pick::Indexed, nullptr},
      // The indexed test.
      {lyGray, 8, lyGrayAlpha, 8, Pick::None, idx},
      {lyRGB, 8, lyGray, 8, Pick::None, idx},
      {lyRGB, 8, lyIndexed, 8, Pick::None, idx},
      {lyIndexed, 8, lyBGR, 8, Pick::None, idx},
      {lyGrayAlpha, 8, lyBGRA, 8, Pick::None, idx},
      {lyUnserved, 8, lyGray, 8, Pick::None, idx},
      {lyRGB, 8, lyGrayAlpha, 8, Pick::None, nullptr},
      // Schemes without a converter.
      {lyUnserved, 8, lyBGR, 8, Pick::None, nullptr},
      {lyUnknown, 8, lyUnknown, 8, Pick::None, nullptr},
      {lyCMYK, 8, lyBGR, 8, Pick::None, nullptr},
      {lyLab, 8, lyRGB, 8, Pick::None, nullptr},
      {lyYCbCr, 8, lyBGRA, 8, Pick::None, nullptr},
      {lyPhotoYCC, 8, lyBGR, 8, Pick::None, nullptr},
      {lyRGB, 8, lyCMYK, 8, Pick::None, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.source) << "/" << c.s << " -> " << int(c.target)
                                    << "/" << c.t);
    TColorManager m;
    m.SetSourceLayout(c.source);
    m.SetTargetLayout(c.target);
    m.SetSourceSampleBits(static_cast<std::uint8_t>(c.s));
    m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
    const auto error = ErrorOf([&] { m.ChooseConverter(); });
    if (c.error) {
      EXPECT_EQ(error, std::string(c.error));
      EXPECT_TRUE(m.Dirty());
      EXPECT_EQ(m.RowConverter(), nullptr);
      continue;
    }
    ASSERT_EQ(error, std::nullopt);
    // Holds for Pick::None too: a choice that found nothing still counts as made.
    EXPECT_FALSE(m.Dirty());
    TRowConverter expected = nullptr;
    switch (c.pick) {
      case Pick::Indexed: expected = &TColorManager::TranslateIndexed; break;
      case Pick::Gray: expected = &TColorManager::TranslateGray; break;
      case Pick::Kept: expected = &TColorManager::TranslateTriplesKept; break;
      case Pick::Swapped: expected = &TColorManager::TranslateTriplesSwapped; break;
      case Pick::None: break;
    }
    EXPECT_EQ(m.RowConverter(), expected);
  }
}

// Gray 16 to 4 has no converter. Choosing raises nothing, but converting a row does, and the
// second pass of the loop shows that the error returns although the manager is clean by then.
TEST(ColorManagerChoice, NoConverterStaysInForce) {
  TColorManager m;
  m.SetSourceLayout(lyGray);
  m.SetTargetLayout(lyGray);
  m.SetSourceSampleBits(16);
  m.SetTargetSampleBits(4);
  std::uint8_t src[4] = {}, dst[4] = {};
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(ErrorOf([&] { m.ConvertPixelRow(src, dst, 2, 0xFF); }),
              std::string(S::SConversionNotFound));
    EXPECT_FALSE(m.Dirty());
  }
  m.SetTargetSampleBits(8);
  EXPECT_EQ(ErrorOf([&] { m.ConvertPixelRow(src, dst, 2, 0xFF); }), std::nullopt);
}

// The default lyRGB source with a lyGray target fails inside the choice itself. Unlike the case of
// no converter, the manager stays dirty, so the second row repeats the choice and gets the same
// error.
TEST(ColorManagerChoice, FailedIndexedTestRepeats) {
  TColorManager m;
  m.SetTargetLayout(lyGray);
  m.SetTargetFlags(rfGamma);
  std::uint8_t src[3] = {1, 2, 3}, dst[3] = {9, 9, 9};
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(ErrorOf([&] { m.ConvertPixelRow(src, dst, 1, 0xFF); }),
              std::string(S::SIndexedNotSupported));
    EXPECT_TRUE(m.Dirty());
    EXPECT_EQ(m.RowConverter(), nullptr);
  }
  EXPECT_EQ(m.TargetFlags(), TRowFlags(rfGamma));  // raised before the alpha flags
  EXPECT_EQ(dst[0], 9);
  // A layout that can be served ends the failure. rfGamma goes too, so that the check sees a plain
  // swap: 1, 2, 3 becomes 3, 2, 1.
  m.SetTargetLayout(lyBGR);
  m.SetTargetFlags({});
  m.ConvertPixelRow(src, dst, 1, 0xFF);
  EXPECT_EQ(dst[0], 3);
  EXPECT_EQ(dst[2], 1);
}

TEST(ColorManagerChoice, ChosenOncePerChange) {
  TColorManager m;
  std::uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[6] = {};
  m.ConvertPixelRow(src, dst, 1, 0xFF);
  EXPECT_FALSE(m.Dirty());
  // The flags alone do not rechoose: the converter reads rfAlpha at every row (the source
  // steps by four samples), and the layouts set it again only at the next choice.
  m.SetSourceFlags(rfAlpha);
  // With a step of four, pixel 1 is 5, 6, 7 in the source, and swapped it starts with 7.
  m.ConvertPixelRow(src, dst, 2, 0xFF);
  EXPECT_EQ(m.SourceFlags(), TRowFlags(rfAlpha));
  EXPECT_EQ(dst[3], 7);
  // The new count serves to make the manager dirty. The choice then drops rfAlpha, since lyRGB has
  // none, and the source steps by three: pixel 1 is 4, 5, 6 and swapped it starts with 6.
  m.SetSourceSampleCount(4);
  m.ConvertPixelRow(src, dst, 2, 0xFF);
  EXPECT_TRUE(m.SourceFlags().Empty());
  EXPECT_EQ(dst[3], 6);
}

// Samples and bits decide together: with one sample, 2 bits already take pf4bit and 5 bits fall to
// pfCustom; with three, 5 bits still give pf15bit and 6 give pf24bit; with four, 7 bits are
// pfCustom and 8 give pf32bit.
TEST(ColorManagerSetup, BitmapFormatOf) {
  struct Case { int samples; int bits; TPixelFormat format; };
  const Case cases[] = {
      {1, 1, pf1bit},   {1, 2, pf4bit},    {1, 4, pf4bit},    {1, 5, pfCustom},
      {1, 7, pfCustom}, {1, 8, pf8bit},    {1, 16, pf8bit},   {2, 8, pfCustom},
      {2, 1, pfCustom}, {3, 1, pf15bit},   {3, 5, pf15bit},   {3, 6, pf24bit},
      {3, 16, pf24bit}, {4, 4, pfCustom},  {4, 7, pfCustom},  {4, 8, pf32bit},
      {4, 16, pf32bit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " x " << c.bits);
    TColorManager m;
    m.SetTargetSampleCount(static_cast<std::uint8_t>(c.samples));
    m.SetTargetSampleBits(static_cast<std::uint8_t>(c.bits));
    EXPECT_EQ(m.TargetBitmapFormat(), c.format);
    // The source still has its default of 3 x 8 here, so an answer other than pf24bit can only
    // come from the target settings.
    EXPECT_EQ(m.BitmapFormatOf(7), c.format);
    EXPECT_EQ(m.SourceBitmapFormat(), pf24bit);
    m.SetSourceSampleCount(static_cast<std::uint8_t>(c.samples));
    m.SetSourceSampleBits(static_cast<std::uint8_t>(c.bits));
    EXPECT_EQ(m.BitmapFormatOf(0), c.format);
  }
}

// The steps accepted are 1, 2 and 4, and the vertical one may not exceed the horizontal. The first
// rule is checked before the second: 2 and 8 break both, and the error is SInvalidSubsampling.
TEST(ColorManagerSetup, ChromaParameters) {
  struct Case { int h, v; const char* error; };
  const Case cases[] = {
      {1, 1, nullptr}, {2, 1, nullptr}, {4, 2, nullptr}, {4, 4, nullptr},
      {3, 1, S::SInvalidSubsampling}, {0, 1, S::SInvalidSubsampling},
      {2, 8, S::SInvalidSubsampling}, {3, 8, S::SInvalidSubsampling},
      {1, 2, S::SVerticalSubsamplingError}, {2, 4, S::SVerticalSubsamplingError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << ", " << c.v);
    TColorManager m;
    m.ChooseConverter();
    const float weights[] = {0.25f, 0.5f, 0.25f};
    const auto error = ErrorOf([&] {
      m.SetChromaParameters(weights, static_cast<std::uint8_t>(c.h), static_cast<std::uint8_t>(c.v));
    });
    EXPECT_EQ(m.LumaWeights(), (std::array<float, 3>{0.25f, 0.5f, 0.25f}));  // stored first
    EXPECT_FALSE(m.Dirty());
    if (c.error) {
      EXPECT_EQ(error, std::string(c.error));
      // A refused pair leaves both steps at 1, even when only one of them broke the rule.
      EXPECT_EQ(m.ChromaStepH(), 1);
      EXPECT_EQ(m.ChromaStepV(), 1);
    } else {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(m.ChromaStepH(), c.h);
      EXPECT_EQ(m.ChromaStepV(), c.v);
    }
  }
  // A list of fewer than three weights replaces only the leading ones; 0.587 and 0.114 are the
  // defaults.
  TColorManager m;
  const float one[] = {0.5f};
  m.SetChromaParameters(one, 1, 1);
  EXPECT_EQ(m.LumaWeights(), (std::array<float, 3>{0.5f, 0.587f, 0.114f}));
}

}  // namespace
}  // namespace morvane
