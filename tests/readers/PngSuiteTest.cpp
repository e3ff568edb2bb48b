// The PNG reader over the public PngSuite: every valid file loads at its size, the
// broken ones fail with the reader's message, and pairs that hold the same picture in
// different encodings (interlaced or not, other compression levels, other IDAT splits)
// decode to the same pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "GraphicEx.h"
#include "PkToIconConverter.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

fs::path SuiteDir() { return test::FixturePath("png/pngsuite"); }

#define REQUIRE_SUITE() ASSERT_TRUE(fs::is_directory(SuiteDir())) << "test data missing: " << SuiteDir()

const std::string kInvalid = "Cannot load image. Invalid or unexpected PNG image format.";
const std::string kCrc = "Cannot load image. CRC error found in PNG file.";
const std::string kColor = "Invalid color format in PNG file.";

// The deliberately broken files and what each gives.
const std::map<std::string, std::string> kBroken = {
    {"xc1n0g08.png", kColor},    // colour type 1
    {"xc9n2c08.png", kColor},    // colour type 9
    {"xd0n2c08.png", kColor},    // bit depth 0
    {"xd3n2c08.png", kColor},    // bit depth 3
    {"xd9n2c08.png", kColor},    // bit depth 99
    {"xcrn0g04.png", kInvalid},  // signature mangled by line-end conversion
    {"xlfn0g04.png", kInvalid},
    {"xs1n0g01.png", kInvalid},  // signature bytes changed
    {"xs2n0g01.png", kInvalid},
    {"xs4n0g01.png", kInvalid},
    {"xs7n0g01.png", kInvalid},
    {"xhdn0g08.png", kCrc},      // IHDR CRC
    {"xcsn0g01.png", kCrc},      // IDAT CRC
};

// Side of the square test pictures named sNN.
int ExpectedSide(const std::string& name) {
  if (name[0] == 's' && std::isdigit(static_cast<unsigned char>(name[1]))) return std::stoi(name.substr(1, 2));
  return 32;
}

TEST(PngSuite, EveryFileLoadsOrFailsAsExpected) {
  REQUIRE_SUITE();
  int files = 0;
  for (const auto& entry : fs::directory_iterator(SuiteDir())) {
    if (entry.path().extension() != ".png") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++files;
    TPNGGraphic png;
    const auto broken = kBroken.find(name);
    if (broken != kBroken.end()) {
      try {
        png.LoadFromFile(entry.path().string());
        ADD_FAILURE() << "loaded";
      } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), broken->second);
      }
      continue;
    }
    ASSERT_NO_THROW(png.LoadFromFile(entry.path().string()));
    if (name == "xdtn0g01.png") {
      // No IDAT chunk at all: loads, and the bitmap stays empty.
      EXPECT_TRUE(png.Empty());
      continue;
    }
    if (name.starts_with("cdf")) {
      EXPECT_EQ(png.Width(), 8);
      EXPECT_EQ(png.Height(), 32);
    } else if (name.starts_with("cdh")) {
      EXPECT_EQ(png.Width(), 32);
      EXPECT_EQ(png.Height(), 8);
    } else if (name.starts_with("cds")) {
      EXPECT_EQ(png.Width(), 8);
      EXPECT_EQ(png.Height(), 8);
    } else {
      EXPECT_EQ(png.Width(), ExpectedSide(name));
      EXPECT_EQ(png.Height(), ExpectedSide(name));
    }
  }
  EXPECT_EQ(files, 175);
}

std::vector<TColor> Pixels(const std::string& name) {
  TPNGGraphic png;
  png.LoadFromFile((SuiteDir() / name).string());
  std::vector<TColor> out;
  for (std::int32_t y = 0; y < png.Height(); ++y)
    for (std::int32_t x = 0; x < png.Width(); ++x) out.push_back(png.Pixel(x, y));
  return out;
}

TEST(PngSuite, SamePictureInOtherEncodingsDecodesTheSame) {
  REQUIRE_SUITE();
  const std::vector<std::vector<std::string>> groups = {
      {"basn0g01.png", "basi0g01.png"}, {"basn0g02.png", "basi0g02.png"}, {"basn0g04.png", "basi0g04.png"},
      {"basn0g08.png", "basi0g08.png"}, {"basn2c08.png", "basi2c08.png"}, {"basn2c16.png", "basi2c16.png"},
      {"basn3p01.png", "basi3p01.png"}, {"basn3p02.png", "basi3p02.png"}, {"basn3p04.png", "basi3p04.png"},
      {"basn3p08.png", "basi3p08.png"}, {"basn4a08.png", "basi4a08.png"}, {"basn4a16.png", "basi4a16.png"},
      {"basn6a08.png", "basi6a08.png"}, {"basn6a16.png", "basi6a16.png"},
      {"basn0g16.png", "basi0g16.png", "oi1n0g16.png", "oi2n0g16.png", "oi4n0g16.png", "oi9n0g16.png"},
      {"oi1n2c16.png", "oi2n2c16.png", "oi4n2c16.png", "oi9n2c16.png"},
      {"z00n2c08.png", "z03n2c08.png", "z06n2c08.png", "z09n2c08.png"},
      {"s01n3p01.png", "s01i3p01.png"}, {"s02n3p01.png", "s02i3p01.png"}, {"s03n3p01.png", "s03i3p01.png"},
      {"s04n3p01.png", "s04i3p01.png"}, {"s05n3p02.png", "s05i3p02.png"}, {"s06n3p02.png", "s06i3p02.png"},
      {"s07n3p02.png", "s07i3p02.png"}, {"s08n3p02.png", "s08i3p02.png"}, {"s09n3p02.png", "s09i3p02.png"},
      {"s32n3p04.png", "s32i3p04.png"}, {"s33n3p04.png", "s33i3p04.png"}, {"s34n3p04.png", "s34i3p04.png"},
      {"s35n3p04.png", "s35i3p04.png"}, {"s36n3p04.png", "s36i3p04.png"}, {"s37n3p04.png", "s37i3p04.png"},
      {"s38n3p04.png", "s38i3p04.png"}, {"s39n3p04.png", "s39i3p04.png"}, {"s40n3p04.png", "s40i3p04.png"},
  };
  for (const auto& group : groups) {
    const std::vector<TColor> first = Pixels(group[0]);
    for (std::size_t i = 1; i < group.size(); ++i) EXPECT_EQ(Pixels(group[i]), first) << group[i] << " vs " << group[0];
  }
}

TEST(PngSuite, KnownPixels) {
  REQUIRE_SUITE();
  // basn0g01: a 1-bit grey picture: black and white only; basn2c16's top-left corner is
  // full yellow in the suite's own description (red and green 65535, blue 0).
  TPNGGraphic png;
  png.LoadFromFile((SuiteDir() / "basn2c16.png").string());
  EXPECT_EQ(png.PixelFormat(), pf24bit);
  EXPECT_EQ(png.Pixel(0, 0), RGBColor(255, 255, 0));
  TPNGGraphic grey;
  grey.LoadFromFile((SuiteDir() / "basn0g01.png").string());
  EXPECT_EQ(grey.PixelFormat(), pf1bit);
  for (std::int32_t x = 0; x < 32; ++x) {
    const TColor c = grey.Pixel(x, 5);
    EXPECT_TRUE(c == clWhite || c == clBlack) << std::hex << c;
  }
  // tbbn0g04: a grey image with a tRNS key; the picture bitmap keeps it as transparency.
  TPNGGraphic key;
  key.LoadFromFile((SuiteDir() / "tbbn0g04.png").string());
  EXPECT_TRUE(key.Transparent());
  EXPECT_NE(key.KeyColor(), clNone);
  // g10n2c08 carries gAMA 1.0: the gamma is applied.
  TPNGGraphic gamma;
  gamma.LoadFromFile((SuiteDir() / "g10n2c08.png").string());
  EXPECT_TRUE(gamma.ImageProperties().Flags.Contains(ifGammaApplied));
  EXPECT_FLOAT_EQ(gamma.ImageProperties().SourceGamma, 1.0f);
}

// The converter loads PNG files through the reader and takes over its pixels.
TEST(PngSuite, ConverterTakesOverTheReadersPicture) {
  REQUIRE_SUITE();
  const std::string file = (SuiteDir() / "tbrn2c08.png").string();
  TPic2Icon converter(file);
  TBitmap* picture = converter.GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(converter.Kind(), picPng);
  TPNGGraphic direct;
  direct.LoadFromFile(file);
  EXPECT_EQ(picture->Width(), direct.Width());
  EXPECT_EQ(picture->PixelFormat(), direct.PixelFormat());
  EXPECT_EQ(picture->Transparent(), direct.Transparent());
  EXPECT_EQ(picture->TransparentColor(), direct.TransparentColor());
  for (std::int32_t y = 0; y < direct.Height(); ++y)
    for (std::int32_t x = 0; x < direct.Width(); ++x) ASSERT_EQ(picture->Pixel(x, y), direct.Pixel(x, y));
  // A broken file reaches the caller with the reader's message.
  TPic2Icon broken((SuiteDir() / "xcsn0g01.png").string());
  try {
    broken.GetPicture();
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), kCrc);
  }
}

}  // namespace
}  // namespace morvane
