// TIFF pictures through the decoder module as the program loads them: what the headers
// say, the reasons for refusals, exact samples where rounding or alpha matter, and the
// picture turned upright on request. The colours of every fixture against libtiff's own
// tool are compared by tests/kinds/tiff/.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Fixtures.h"
#include "ModulePicture.h"

using namespace morvane;

namespace {

const TModuleKind kTiff = {"TIFF", "libmorvane-tiff.so", "libtiff6"};

std::string Fixture(const std::string& name) { return test::FixturePath("tiff/" + name).string(); }

struct THeaderCase {
  const char* File;
  std::uint32_t Width, Height;
  int HasAlpha, Lossy, Orientation;
};

class TiffHeaders : public testing::TestWithParam<THeaderCase> {};

TEST_P(TiffHeaders, SayWhatTheFileHolds) {
  const THeaderCase& c = GetParam();
  TModulePicture picture;
  picture.LoadFromFile(Fixture(c.File), kTiff);
  EXPECT_EQ(picture.Info().Width, c.Width);
  EXPECT_EQ(picture.Info().Height, c.Height);
  EXPECT_EQ(picture.Info().HasAlpha, c.HasAlpha);
  EXPECT_EQ(picture.Info().Lossy, c.Lossy);
  EXPECT_EQ(picture.Info().Orientation, c.Orientation);
  TBitmap bitmap;
  picture.AssignTo(bitmap, false);
  EXPECT_EQ(bitmap.Width(), static_cast<std::int32_t>(c.Width));
  EXPECT_EQ(bitmap.Height(), static_cast<std::int32_t>(c.Height));
  EXPECT_EQ(bitmap.PixelFormat(), c.HasAlpha ? pf32bit : pf24bit);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffHeaders,
    testing::Values(THeaderCase{"rgb8.tif", 37, 23, 0, 0, 1}, THeaderCase{"rgb8-jpeg-ycbcr.tif", 37, 23, 0, 1, 1},
                    THeaderCase{"rgba8-unassociated-deflate.tif", 37, 23, 1, 0, 1},
                    THeaderCase{"grey8-alpha.tif", 37, 23, 1, 0, 1}, THeaderCase{"palette4.tif", 37, 23, 0, 0, 1},
                    THeaderCase{"rgb8-orientation-6.tif", 37, 23, 0, 0, 6},
                    THeaderCase{"two-pages.tif", 37, 23, 0, 0, 1}),
    [](const testing::TestParamInfo<THeaderCase>& info) {
      std::string name = info.param.File;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A header beyond the pixel cap opens, so that the caller can judge its size; no bitmap is
// made for it.
TEST(TiffHeaders, HeaderBeyondThePixelCapIsNotDecoded) {
  TModulePicture picture;
  picture.LoadFromFile(Fixture("header-20000x20000.tif"), kTiff);
  EXPECT_EQ(picture.Info().Width, 20000u);
  EXPECT_EQ(picture.Info().Height, 20000u);
  TBitmap bitmap;
  EXPECT_THROW(picture.AssignTo(bitmap, false), EOutOfResources);  // the bitmap's own cap
}

TEST(TiffRefusals, NameWhatIsNotSupported) {
  const std::array<std::pair<const char*, const char*>, 10> cases = {{
      {"refuse-ccitt-g4.tif", "compression CCITT G4 is not supported"},
      {"refuse-zstd.tif", "compression ZSTD is not supported"},
      {"pillow/hopper_webp.tif", "compression WebP is not supported"},
      {"refuse-cmyk.tif", "photometric CMYK is not supported"},
      {"refuse-float.tif", "floating-point samples are not supported"},
      {"pillow/8bit.s.tif", "signed samples are not supported"},
      {"pillow/12bit.cropped.tif", "12-bit samples are not supported"},
      {"refuse-lzw-predictor3.tif", "compression LZW with predictor 3 is not supported"},
      {"pillow/crash-2020-10-test.tif", "photometric YCbCr without JPEG compression is not supported"},
      {"pillow/seek_too_large.tif", "not a readable TIFF picture: Can not read TIFF directory count"},
  }};
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    TModulePicture picture;
    try {
      picture.LoadFromFile(Fixture(file), kTiff);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot load the TIFF picture " + Fixture(file) + ": " + reason);
    }
  }
}

// The pixels of the first row as blue, green, red (and alpha).
std::vector<std::uint8_t> FirstRow(const std::string& file, bool upright = false) {
  TModulePicture picture;
  picture.LoadFromFile(Fixture(file), kTiff);
  TBitmap bitmap;
  picture.AssignTo(bitmap, upright);
  const std::size_t bytes = static_cast<std::size_t>(bitmap.Width()) * (bitmap.PixelFormat() == pf32bit ? 4 : 3);
  const std::uint8_t* row = bitmap.ConstScanLine(0);
  return {row, row + bytes};
}

TEST(TiffSamples, SixteenBitsAreRoundedToEight) {
  // Stored red v, green 65535 - v, blue v for v = 0, 128, 129, 257, 32767, 32768, 32895,
  // 32896, 65407, 65408, 65534, 65535: rounded, (v * 255 + 32767) / 65535.
  const std::array<std::uint8_t, 12> red = {0, 0, 1, 1, 127, 128, 128, 128, 255, 255, 255, 255};
  const std::array<std::uint8_t, 12> green = {255, 255, 254, 254, 128, 127, 127, 127, 0, 0, 0, 0};
  const std::vector<std::uint8_t> row = FirstRow("rgb16-rounding.tif");
  ASSERT_EQ(row.size(), 3 * red.size());
  for (std::size_t x = 0; x < red.size(); ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(row[3 * x], red[x]);  // blue holds the same samples as red
    EXPECT_EQ(row[3 * x + 1], green[x]);
    EXPECT_EQ(row[3 * x + 2], red[x]);
  }
}

TEST(TiffSamples, AssociatedAlphaComesOutStraight) {
  // Premultiplied (r, g, b, a): (0, 0, 0, 0), (64, 32, 0, 128), (1, 2, 3, 3),
  // (255, 128, 0, 255), (200, 100, 50, 100) with colour beyond its alpha, (9, 9, 9, 10).
  const std::vector<std::uint8_t> expected = {0,   0,   0,   0,   0,   64,  128, 128, 255, 170, 85,  3,
                                              0,   128, 255, 255, 128, 255, 255, 100, 230, 230, 230, 10};
  EXPECT_EQ(FirstRow("rgba8-associated-values.tif"), expected);
}

TEST(TiffSamples, MinIsWhiteTurnsTheLevelsOver) {
  // The same stored samples under the two photometric values, at 8 and 1 bits.
  const std::array<std::pair<const char*, const char*>, 2> pairs = {{
      {"grey8-lzw.tif", "grey8-min-is-white.tif"},
      {"grey1.tif", "grey1-min-is-white-packbits.tif"},
  }};
  for (const auto& [blackFile, whiteFile] : pairs) {
    SCOPED_TRACE(whiteFile);
    const std::vector<std::uint8_t> black = FirstRow(blackFile), white = FirstRow(whiteFile);
    ASSERT_EQ(black.size(), white.size());
    for (std::size_t i = 0; i < black.size(); ++i) EXPECT_EQ(white[i], 255 - black[i]) << i;
  }
}

TEST(TiffOrientation, TurnedUprightOnlyWhenAsked) {
  TModulePicture stored, turned;
  stored.LoadFromFile(Fixture("rgb8-lzw.tif"), kTiff);
  turned.LoadFromFile(Fixture("rgb8-orientation-6.tif"), kTiff);
  EXPECT_EQ(turned.Width(true), 23u);
  EXPECT_EQ(turned.Height(true), 37u);
  EXPECT_EQ(turned.Width(false), 37u);
  TBitmap plain, kept, upright;
  stored.AssignTo(plain, false);
  turned.AssignTo(kept, false);
  turned.AssignTo(upright, true);
  ASSERT_EQ(upright.Width(), 23);
  ASSERT_EQ(upright.Height(), 37);
  for (std::int32_t y = 0; y < 23; ++y)
    for (std::int32_t x = 0; x < 37; ++x) {
      // Orientation 6: the stored first row is the upright picture's right-hand column.
      const std::uint8_t* s = plain.ConstScanLine(y) + 3 * x;
      const std::uint8_t* k = kept.ConstScanLine(y) + 3 * x;
      const std::uint8_t* u = upright.ConstScanLine(x) + 3 * (22 - y);
      ASSERT_TRUE(s[0] == k[0] && s[1] == k[1] && s[2] == k[2]) << x << "," << y;
      ASSERT_TRUE(s[0] == u[0] && s[1] == u[1] && s[2] == u[2]) << x << "," << y;
    }
}

}  // namespace
