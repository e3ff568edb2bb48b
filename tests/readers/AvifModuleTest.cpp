// The AVIF decoder module through the host (TModulePicture): what Open reports, the
// pixels of lossless fixtures against the pictures they were made from (turned, mirrored,
// cropped, with alpha, first frames), deep samples rounded to 8 bits, premultiplied
// alpha divided out, and files cut at every point. The comparison with avifdec, libavif's
// own tool, and the messages the command line gives are in tests/kinds/avif/.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Exceptions.h"
#include "FileErrors.h"
#include "Fixtures.h"
#include "ModulePicture.h"
#include "TempDir.h"

namespace morvane {
namespace {

const TModuleKind kAvif = {"AVIF", "libmorvane-avif.so", "libavif15"};

std::string Fixture(const std::string& name) { return test::FixturePath("avif/" + name).string(); }

// A picture as rows of blue, green, red, alpha.
struct TBgra {
  std::uint32_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &Pixels[(y * Width + x) * 4]; }
};

// A source picture of the fixtures, read by libpng.
TBgra ReadPng(const std::string& name) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, Fixture(name).c_str())) throw std::runtime_error("cannot read " + name);
  image.format = PNG_FORMAT_BGRA;
  TBgra picture{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.Pixels.data(), 0, nullptr))
    throw std::runtime_error("cannot decode " + name);
  return picture;
}

TBgra Crop(const TBgra& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t width, std::uint32_t height) {
  TBgra part{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = picture.At(x0 + x, y0 + y);
      part.Pixels.insert(part.Pixels.end(), p, p + 4);
    }
  return part;
}

void Decode(const std::string& name, TBitmap& bitmap) {
  TModulePicture picture;
  picture.LoadFromFile(Fixture(name), kAvif);
  picture.AssignTo(bitmap, false);
}

// The first pixel where the bitmap differs from the picture by more than tolerance (alpha
// compared only in a 32-bit bitmap), or an empty string.
std::string FirstDifference(const TBitmap& bitmap, const TBgra& want, int tolerance = 0) {
  if (bitmap.Width() != static_cast<std::int32_t>(want.Width) || bitmap.Height() != static_cast<std::int32_t>(want.Height))
    return "size " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height());
  const int channels = bitmap.PixelFormat() == pf32bit ? 4 : 3;
  for (std::uint32_t y = 0; y < want.Height; ++y) {
    const std::uint8_t* row = bitmap.ConstScanLine(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < want.Width; ++x)
      for (int c = 0; c < channels; ++c)
        if (std::abs(row[x * channels + c] - want.At(x, y)[c]) > tolerance)
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                 std::to_string(row[x * channels + c]) + " for " + std::to_string(want.At(x, y)[c]);
  }
  return "";
}

}  // namespace

// Open reports the size as shown (after the crop and the turn), whether there is an alpha
// channel, whether the colours are lossy, and orientation 1: the module applies the
// file's transforms itself.
TEST(AvifModule, OpenReportsThePictureAsShown) {
  struct TCase {
    const char* File;
    std::uint32_t Width, Height;
    bool Alpha, Lossy;
  };
  const TCase cases[] = {
      {"rgb8-420.avif", 80, 136, false, true},
      {"grey8-400.avif", 80, 136, false, true},
      {"mark-lossless.avif", 40, 24, false, false},
      {"alpha-lossless.avif", 40, 24, true, false},
      {"alpha-420.avif", 40, 24, true, true},
      {"irot1.avif", 40, 24, false, false},          // stored 24 x 40
      {"irot1-imir0.avif", 40, 24, false, false},    // stored 24 x 40
      {"clap-crop.avif", 20, 14, false, false},      // a crop of 40 x 24
      {"clap-irot1.avif", 20, 14, false, false},     // a crop of 24 x 40, turned
      {"clap-odd-width-420.avif", 40, 24, false, true},  // a crop 4:2:0 cannot hold: left out
      {"sequence-2-frames.avifs", 40, 24, true, false},
      {"grid-2x2.avif", 128, 128, false, true},
      {"link-u/kimono.rotate90.avif", 722, 1024, false, true},
      {"link-u/star-10bpc-with-alpha.avifs", 159, 159, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TModulePicture picture;
    picture.LoadFromFile(Fixture(c.File), kAvif);
    const TModulePictureInfo& info = picture.Info();
    EXPECT_EQ(info.Width, c.Width);
    EXPECT_EQ(info.Height, c.Height);
    EXPECT_EQ(info.HasAlpha != 0, c.Alpha);
    EXPECT_EQ(info.Lossy != 0, c.Lossy);
    EXPECT_EQ(info.Orientation, 1);
    EXPECT_EQ(picture.Width(true), c.Width);
    EXPECT_EQ(picture.Height(true), c.Height);
  }
}

// Each lossless fixture was stored with the inverse of its transforms (make_fixtures.sh):
// decoded, it is the source picture itself, every colour and alpha value exact. A wrong
// turn direction, a mirror on the wrong axis or applied before the turn, a crop taken
// after the turn, or premultiplied colours all show here.
TEST(AvifModule, LosslessFixturesShowTheirSourceExactly) {
  const TBgra mark = ReadPng("src-mark.png");
  const TBgra markAlpha = ReadPng("src-mark-alpha.png");
  struct TCase {
    const char* File;
    TBgra Want;
    std::int32_t Bits;
  };
  const TCase cases[] = {
      {"mark-lossless.avif", mark, 24},
      {"irot1.avif", mark, 24},
      {"irot2.avif", mark, 24},
      {"irot3.avif", mark, 24},
      {"imir0.avif", mark, 24},
      {"imir1.avif", mark, 24},
      {"irot1-imir0.avif", mark, 24},
      {"clap-crop.avif", Crop(mark, 8, 4, 20, 14), 24},
      {"clap-irot1.avif", Crop(mark, 8, 4, 20, 14), 24},
      {"alpha-lossless.avif", markAlpha, 32},  // straight: the colours under alpha 0 too
      {"irot3-alpha.avif", markAlpha, 32},
      {"sequence-2-frames.avifs", mark, 32},  // the first frame; the second is its negative
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TBitmap bitmap;
    Decode(c.File, bitmap);
    EXPECT_EQ(static_cast<std::int32_t>(bitmap.BitsPerPixel()), c.Bits);
    EXPECT_EQ(FirstDifference(bitmap, c.Want), "");
  }
}

// Samples of 10 and 12 bits become 8 by rounding: v * 255 / (2^n - 1), to the nearest.
// The ramps hold every value of their depth once, in order, as grey.
TEST(AvifModule, DeepSamplesRoundToEightBits) {
  for (const int bits : {10, 12}) {
    SCOPED_TRACE(bits);
    TBitmap bitmap;
    Decode("ramp" + std::to_string(bits) + "-lossless.avif", bitmap);
    const std::uint32_t top = (1u << bits) - 1;
    ASSERT_EQ(static_cast<std::uint64_t>(bitmap.Width()) * bitmap.Height(), top + 1);
    for (std::uint32_t v = 0; v <= top; ++v) {
      const auto x = static_cast<std::int32_t>(v % static_cast<std::uint32_t>(bitmap.Width()));
      const auto y = static_cast<std::int32_t>(v / static_cast<std::uint32_t>(bitmap.Width()));
      const std::uint8_t* pixel = bitmap.ConstScanLine(y) + 3 * x;
      const auto want = static_cast<std::uint8_t>((v * 255 + (top + 1) / 2) / top);
      ASSERT_EQ(pixel[0], want) << "value " << v;
      ASSERT_EQ(pixel[1], want) << "value " << v;
      ASSERT_EQ(pixel[2], want) << "value " << v;
    }
  }
}

// A file stored with premultiplied colours comes out straight: the alpha exact, each
// colour within what dividing by alpha / 255 can restore of an 8-bit product.
TEST(AvifModule, PremultipliedColoursAreDividedOut) {
  const TBgra want = ReadPng("src-mark-alpha.png");
  TBitmap bitmap;
  Decode("alpha-premultiplied.avif", bitmap);
  ASSERT_EQ(bitmap.PixelFormat(), pf32bit);
  ASSERT_EQ(FirstDifference(bitmap, want, 255), "");
  for (std::uint32_t y = 0; y < want.Height; ++y) {
    const std::uint8_t* row = bitmap.ConstScanLine(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < want.Width; ++x) {
      const int alpha = want.At(x, y)[3];
      ASSERT_EQ(row[4 * x + 3], alpha) << x << "," << y;
      if (alpha == 0) continue;
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(row[4 * x + c] - want.At(x, y)[c]), 255 / alpha + 1) << x << "," << y << " alpha " << alpha;
    }
  }
}

// A file cut anywhere either decodes or is refused with a file error naming the kind,
// the file and the module's reason; nothing else escapes and no bitmap is half made.
TEST(AvifModule, FilesCutAnywhereAreRefusedCleanly) {
  const test::TTempDir dir("morvane-avif");
  for (const char* name : {"rgb8-420.avif", "alpha-420.avif", "sequence-2-frames.avifs", "grid-2x2.avif"}) {
    const std::vector<std::uint8_t> whole = test::ReadFile(Fixture(name));
    for (std::size_t cut = 1; cut < whole.size(); cut += 1 + cut / 8) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const std::string path = dir.File("cut.avif");
      test::WriteFile(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      TBitmap bitmap;
      try {
        TModulePicture picture;
        picture.LoadFromFile(path, kAvif);
        picture.AssignTo(bitmap, false);
        ADD_FAILURE() << "decoded";
      } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(IsFileError(e));
        EXPECT_EQ(std::string(e.what()).rfind("Cannot load the AVIF picture " + path + ": ", 0), 0u) << e.what();
        EXPECT_TRUE(bitmap.Empty());
      }
    }
  }
}

}  // namespace morvane
