// Decoded pixels and palettes against djpeg, run now with the same parameters (the
// floating-point transform may round differently on another processor, so nothing is
// stored).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "JpegImage.h"
#include "JpegTestSupport.h"
#include "TempDir.h"

using namespace morvane;
using namespace morvane::jpegtest;

namespace {

// Our decode of the file with the given settings equals djpeg's with the given options:
// size, depth, every row, and the palette's used entries.
void ExpectSameAsDjpeg(TJPEGImage& jpeg, const std::string& file, const std::string& args) {
  SCOPED_TRACE(file + " / djpeg " + args);
  const TReference ref = ParseBmp(RunDjpeg(args, file));
  // The ASSERT and FAIL macros leave this function only; a caller that loops goes on with its next
  // picture.
  ASSERT_GT(ref.width, 0) << "djpeg made no picture";
  const TBitmap& bmp = jpeg.Bitmap();
  ASSERT_EQ(bmp.Width(), ref.width);
  ASSERT_EQ(bmp.Height(), ref.height);
  ASSERT_EQ(static_cast<int>(bmp.BitsPerPixel()), ref.bitsPerPixel);
  // The loop runs over our palette, which may be shorter than the reference's. The size check
  // before it keeps ref.palette[i] in range.
  if (ref.bitsPerPixel == 8) {
    ASSERT_GT(bmp.Palette().size(), 0u);
    ASSERT_LE(bmp.Palette().size(), static_cast<std::size_t>(kJPEGQuantizedColors));
    ASSERT_LE(bmp.Palette().size(), ref.palette.size());
    for (std::size_t i = 0; i < bmp.Palette().size(); ++i) {
      const TPaletteEntry& a = bmp.Palette()[i];
      const TPaletteEntry& b = ref.palette[i];
      ASSERT_TRUE(a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue && a.peFlags == 0)
          << "palette entry " << i;
    }
  }
  // The reference rows set the number of bytes compared, so whatever a scan line holds beyond them
  // is ignored.
  const std::size_t used = ref.rows.empty() ? 0 : ref.rows[0].size();
  for (int y = 0; y < ref.height; ++y) {
    const std::uint8_t* row = bmp.ConstScanLine(y);
    const auto& expected = ref.rows[static_cast<std::size_t>(y)];
    if (std::memcmp(row, expected.data(), used) != 0) {
      // The search needs no bound, because memcmp has just found a difference within the first
      // used bytes. The offset counts bytes: in a 24-bit row, byte 7 is the second channel of
      // pixel 2.
      std::size_t x = 0;
      while (row[x] == expected[x]) ++x;
      FAIL() << "row " << y << " differs first at byte " << x << ": " << int(row[x]) << " instead of "
             << int(expected[x]);
    }
  }
}

// One picture, the settings we decode it with and the djpeg options that must ask for the same
// thing. Nothing ties the two sides together, so a changed scale, format or performance needs
// matching options: jsQuarter goes with -scale 1/4, jpBestSpeed with the fast transform, one pass
// and ordered dither.
struct TCase {
  const char* name;
  TFixture fixture;
  TJPEGPixelFormat format;
  const char* djpegArgs;
  TJPEGScale scale = jsFullSize;
  bool grayscaleOutput = false;
  TJPEGPerformance performance = jpBestQuality;
};

// This helper and the ones below take a fixture by value and return the changed copy, so they nest
// in the table: Progressive(Gray(Sized(83, 61))) is a progressive grayscale picture of 83 x 61.
TFixture Gray(TFixture f) {
  f.input = JCS_GRAYSCALE;
  f.components = 1;
  return f;
}
TFixture Progressive(TFixture f) {
  f.progressive = true;
  return f;
}
TFixture Sized(int w, int h, TFixture f = {}) {
  f.width = w;
  f.height = h;
  return f;
}
TFixture Restarts(TFixture f) {
  f.restartInterval = 1;
  return f;
}
TFixture FullChroma(TFixture f) {
  f.fullChroma = true;
  return f;
}
// The encoder is given CMYK samples in both uses; stored chooses whether the file keeps them as
// they are or holds them as YCCK.
TFixture Cmyk(J_COLOR_SPACE stored) {
  TFixture f;
  f.input = JCS_CMYK;
  f.components = 4;
  f.stored = stored;
  return f;
}

// Both option sets use the floating-point transform, to match a picture left at its default
// jpBestQuality.
const char* const kColour = "-dct float -bmp";
const char* const kQuantized = "-dct float -colors 236 -bmp";

// Grayscale pictures use the quantizing options even with jf24Bit, because they decode to an 8-bit
// bitmap with a palette whatever format is set. With kColour the palettes would not agree. The
// same holds for colour pictures decoded with grayscale output.
const TCase kCases[] = {
    {"baseline_420", {}, jf24Bit, kColour},
    {"baseline_420_8bit", {}, jf8Bit, kQuantized},
    {"baseline_444_odd_size", FullChroma(Sized(37, 23)), jf24Bit, kColour},
    {"baseline_444_odd_size_8bit", FullChroma(Sized(37, 23)), jf8Bit, kQuantized},
    {"grayscale", Gray({}), jf24Bit, kQuantized},
    {"grayscale_8bit", Gray({}), jf8Bit, kQuantized},
    {"progressive", Progressive(Sized(83, 61)), jf24Bit, kColour},
    {"progressive_8bit", Progressive(Sized(83, 61)), jf8Bit, kQuantized},
    {"progressive_grayscale", Progressive(Gray(Sized(83, 61))), jf24Bit, kQuantized},
    {"one_pixel_high", Sized(57, 1), jf24Bit, kColour},
    {"one_pixel_high_8bit", Sized(57, 1), jf8Bit, kQuantized},
    {"one_pixel_high_grayscale", Gray(Sized(57, 1)), jf24Bit, kQuantized},
    {"one_pixel_wide_grayscale", Gray(Sized(1, 40)), jf24Bit, kQuantized},
    {"wide_odd_grayscale", Gray(Sized(1031, 9)), jf24Bit, kQuantized},
    {"quarter_scale_grayscale", Gray(Sized(83, 61)), jf24Bit, "-dct float -scale 1/4 -colors 236 -bmp", jsQuarter},
    {"best_speed_grayscale", Gray({}), jf24Bit, "-dct fast -colors 236 -onepass -dither ordered -bmp", jsFullSize,
     false, jpBestSpeed},
    {"one_pixel", Sized(1, 1), jf24Bit, kColour},
    {"restart_every_mcu", Restarts(Sized(70, 40)), jf24Bit, kColour},
    {"restart_every_mcu_progressive", Restarts(Progressive(Sized(70, 40))), jf24Bit, kColour},
    {"wide_picture", Sized(1031, 9), jf24Bit, kColour},
    {"cmyk_adobe", Cmyk(JCS_CMYK), jf24Bit, kColour},
    {"ycck", Cmyk(JCS_YCCK), jf24Bit, kColour},
    {"ycck_progressive", Progressive(Cmyk(JCS_YCCK)), jf24Bit, kColour},
    {"half_scale", Sized(83, 61), jf24Bit, "-dct float -scale 1/2 -bmp", jsHalf},
    {"eighth_scale_8bit", Sized(83, 61), jf8Bit, "-dct float -scale 1/8 -colors 236 -bmp", jsEighth},
    {"grayscale_output_of_colour", {}, jf24Bit, "-dct float -grayscale -colors 236 -bmp", jsFullSize, true},
    {"best_speed_8bit", {}, jf8Bit, "-dct fast -colors 236 -onepass -dither ordered -bmp", jsFullSize, false,
     jpBestSpeed},
};

class JpegAgainstDjpeg : public testing::TestWithParam<TCase> {};

TEST_P(JpegAgainstDjpeg, SamePixelsAndPalette) {
  if (!HaveDjpeg()) GTEST_SKIP() << "djpeg is not installed";
  const TCase& c = GetParam();
  // Must outlive the comparison: djpeg opens the file there, and our own decode also happens
  // there, since loading takes in the header only.
  const test::TTempDir dir("morvane-jpegdiff");
  const std::string file = dir.Write(std::string(c.name) + ".jpg", MakeJpeg(c.fixture));
  TJPEGImage jpeg;
  jpeg.SetPixelFormat(c.format);
  jpeg.SetScale(c.scale);
  jpeg.SetGrayscaleOutput(c.grayscaleOutput);
  jpeg.SetPerformance(c.performance);
  jpeg.LoadFromFile(file);
  ExpectSameAsDjpeg(jpeg, file, c.djpegArgs);
}

// The case name becomes part of the test name, so names must be unique and use letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Fixtures, JpegAgainstDjpeg, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });

// A file cut short decodes as libjpeg fills it after an inserted end-of-image marker,
// which is what djpeg's own file source does.
TEST(JpegAgainstDjpegTruncated, CutFilesDecodeAsDjpegFillsThem) {
  if (!HaveDjpeg()) GTEST_SKIP() << "djpeg is not installed";
  const test::TTempDir dir("morvane-jpegdiff");
  for (const bool progressive : {false, true}) {
    TFixture f = Sized(96, 80);
    f.progressive = progressive;
    std::vector<std::uint8_t> data = MakeJpeg(f);
    // The first cut loses half of the data; the second takes away just the two bytes of the
    // end-of-image marker.
    for (const std::size_t keep : {data.size() / 2, data.size() - 2}) {
      std::vector<std::uint8_t> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
      const std::string file =
          dir.Write(std::string("cut_") + (progressive ? "p" : "b") + std::to_string(keep) + ".jpg", cut);
      TJPEGImage jpeg;
      jpeg.LoadFromFile(file);
      // kColour fits because the picture keeps its default settings: 24 bits, full size, best
      // quality.
      ExpectSameAsDjpeg(jpeg, file, kColour);
    }
  }
}

// The public JPEG files that djpeg decodes (some only with warnings), in both pixel formats.
TEST(JpegAgainstDjpegCorpus, PublicFiles) {
  const std::filesystem::path dir = test::FixturePath("jpeg");
  // Checked before djpeg is looked for, so missing test data is a failure even on a machine where
  // the comparison would be skipped.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "test data missing";
  if (!HaveDjpeg()) GTEST_SKIP() << "djpeg is not installed";
  int decoded = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string file = entry.path().string();
    // Left out are the crash-test files and paths containing 12.jpg, such as testorig12.jpg, which
    // libjpeg refuses for its sample precision. PublicFilesThatMustFail covers files of both
    // sorts.
    if (entry.path().extension() != ".jpg" || file.find("/crashtest/") != std::string::npos ||
        file.find("12.jpg") != std::string::npos)
      continue;
    for (const TJPEGPixelFormat format : {jf24Bit, jf8Bit}) {
      TJPEGImage jpeg;
      jpeg.SetPixelFormat(format);
      jpeg.LoadFromFile(file);
      // Grayscale() is known once the header is loaded, so the options can be chosen before
      // anything is decoded.
      const bool quantized = format == jf8Bit || jpeg.Grayscale();
      // Four-component files are quantized after their conversion to RGB, which djpeg
      // cannot do; their 24-bit decode is compared.
      if (format == jf8Bit && !jpeg.Grayscale() && file.find("cmyk") != std::string::npos) continue;
      ExpectSameAsDjpeg(jpeg, file, quantized ? kQuantized : kColour);
      ++decoded;
    }
  }
  // Counts comparisons, at most two per file, so 40 takes at least 20 files. Without a minimum, a
  // filter that skipped everything would pass.
  EXPECT_GE(decoded, 40);
}

}  // namespace
