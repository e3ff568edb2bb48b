// The HEIF decoder module: its row conversions (byte order, rounding of deeper samples,
// premultiplied colour), and the module through the host: sizes after the file's
// transforms, alpha, the picture chosen, refusals and their messages, truncated files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileErrors.h"
#include "Fixtures.h"
#include "ModulePicture.h"
#include "PictureSource.h"
#include "Streams.h"
#include "TempDir.h"
#include "heif/HeifRows.h"

using namespace morvane;
using namespace morvane::test;

namespace {

const TModuleKind kHeif{"HEIF", "libmorvane-heif.so", "libheif1"};

std::string Fixture(const std::string& name) { return FixturePath("heif/" + name).string(); }

std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

// The message of the file error that f raises, or "" when it raises none.
template <typename F>
std::string FileErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    EXPECT_TRUE(IsFileError(e)) << e.what();
    return e.what();
  }
  return "";
}

TEST(HeifRows, EightBitRowsChangeByteOrderOnly) {
  const std::vector<std::uint8_t> rgb = {1, 2, 3, 250, 251, 252};
  std::vector<std::uint8_t> bgr(6);
  heif::RgbToBgr(rgb.data(), bgr.data(), 2);
  EXPECT_EQ(bgr, (std::vector<std::uint8_t>{3, 2, 1, 252, 251, 250}));

  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 200, 100, 50, 0};
  std::vector<std::uint8_t> bgra(8);
  heif::RgbaToBgra(rgba.data(), bgra.data(), 2);
  // Straight alpha keeps its colour, also where the pixel is transparent.
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{3, 2, 1, 4, 50, 100, 200, 0}));
}

TEST(HeifRows, DeeperSamplesRoundToEightBits) {
  struct TCase {
    int depth;
    std::uint16_t word;
    std::uint8_t level;
  };
  // (v * 255 + 2^(n-1)) / (2^n - 1): halves round up, the top maps to 255, and words
  // beyond the depth's range (damaged data) to 255 rather than wrapping.
  const TCase cases[] = {
      {10, 0, 0},      {10, 1, 0},      {10, 2, 0},     {10, 3, 1},      {10, 511, 127},  {10, 512, 128},
      {10, 1020, 254}, {10, 1022, 255}, {10, 1023, 255}, {10, 1024, 255}, {10, 65535, 255}, {12, 8, 0},
      {12, 9, 1},      {12, 2048, 128}, {12, 4095, 255}, {16, 128, 0},    {16, 129, 1},    {16, 65535, 255},
      {9, 1, 1},       {9, 2, 1},       {9, 511, 255},
  };
  for (const TCase& c : cases) {
    const std::vector<std::uint8_t> table = heif::DepthTable(c.depth);
    const std::vector<std::uint8_t> rgb = Words({c.word, 0, 0});
    std::vector<std::uint8_t> bgr(3);
    heif::Rgb16ToBgr(rgb.data(), bgr.data(), 1, table.data());
    EXPECT_EQ(bgr[2], c.level) << c.depth << " bits, word " << c.word;
  }
  // Every sample of a row is reduced, alpha included; truncating (v >> 2) would give 0
  // for 3 and 1 for 7 where rounding gives 1 and 2.
  const std::vector<std::uint8_t> table = heif::DepthTable(10);
  const std::vector<std::uint8_t> rgba = Words({512, 1023, 3, 514, 7, 1, 2, 1023});
  std::vector<std::uint8_t> bgra(8);
  heif::Rgba16ToBgra(rgba.data(), bgra.data(), 2, table.data());
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{1, 255, 128, 128, 0, 0, 2, 255}));
}

TEST(HeifRows, PremultipliedColourIsDividedByItsAlpha) {
  struct TCase {
    std::uint8_t colour, alpha, straight;
  };
  const TCase cases[] = {
      {0, 0, 0},       // transparent: no colour
      {50, 0, 0},      // transparent with colour left over: still none
      {255, 255, 255}, {100, 255, 100}, {64, 128, 128}, {14, 17, 210},
      {1, 3, 85},      // 85 = 1 * 255 / 3
      {2, 3, 170},     {200, 100, 255},  // colour above its alpha (damaged data): at most 255
  };
  for (const TCase& c : cases) {
    const std::vector<std::uint8_t> rgba = {c.colour, c.colour, c.colour, c.alpha};
    std::vector<std::uint8_t> bgra(4);
    heif::RgbaToBgraUnpremultiplied(rgba.data(), bgra.data(), 1);
    EXPECT_EQ(bgra, (std::vector<std::uint8_t>{c.straight, c.straight, c.straight, c.alpha}))
        << int{c.colour} << " at alpha " << int{c.alpha};
  }
  // Deeper samples are divided at their own depth and rounded after: 101 of 1023 at
  // alpha 200 gives 129, where dividing the rounded 8-bit values (25 at 50) gives 128.
  const std::vector<std::uint8_t> table = heif::DepthTable(10);
  const std::vector<std::uint8_t> rgba = Words({100, 101, 0, 200, 7, 7, 7, 0});
  std::vector<std::uint8_t> bgra(8);
  heif::Rgba16ToBgraUnpremultiplied(rgba.data(), bgra.data(), 2, table.data(), 10);
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{0, 129, 128, 50, 0, 0, 0, 0}));
}

TEST(HeifModule, GivesThePictureAsShownWithItsAlpha) {
  struct TCase {
    const char* file;
    std::uint32_t width, height;
    bool alpha;
  };
  const TCase cases[] = {
      {"opaque-420.heic", 96, 64, false},
      {"alpha.heic", 96, 64, true},
      {"depth12-alpha.heic", 96, 64, true},
      {"irot-90.heic", 64, 96, false},            // stored 96 x 64, turned a quarter
      {"irot-270-imir-1.heic", 64, 96, false},
      {"clap-80x40-alpha.heic", 80, 40, true},    // cropped from 96 x 64
      {"small-grid.heic", 20, 12, false},         // one 64 x 64 tile, cropped by the grid
      {"pillow-heif/L_10__29x100.heif", 29, 100, false},
      {"pillow-heif/zPug_3.heic", 64, 64, false},     // the primary picture, not the first
      {"pillow-heif/invalid_id.heic", 564, 870, false},  // its primary item is a thumbnail
      {"ispe-20000x20000.heic", 20000, 20000, false},  // the header's size; the host refuses it
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    TModulePicture picture;
    picture.LoadFromFile(Fixture(c.file), kHeif);
    EXPECT_EQ(picture.Info().Width, c.width);
    EXPECT_EQ(picture.Info().Height, c.height);
    EXPECT_EQ(picture.Info().HasAlpha != 0, c.alpha);
    // libheif applies the transforms, so the host must not turn the picture again.
    EXPECT_EQ(picture.Info().Orientation, 1);
    EXPECT_EQ(picture.Width(true), c.width);
    EXPECT_EQ(picture.Height(true), c.height);
    EXPECT_EQ(picture.Info().Lossy, 1);
    if (std::uint64_t{c.width} * c.height > (std::uint64_t{1} << 20)) continue;
    TBitmap bitmap;
    picture.AssignTo(bitmap, true);
    EXPECT_EQ(bitmap.Width(), static_cast<std::int32_t>(c.width));
    EXPECT_EQ(bitmap.Height(), static_cast<std::int32_t>(c.height));
    EXPECT_EQ(bitmap.PixelFormat(), c.alpha ? pf32bit : pf24bit);
  }
}

TEST(HeifModule, MultiSizeIconsGetThePictureAsDecodeDoes) {
  // HEIF transforms are applied always: the upright picture is the decoded one.
  TModulePicture picture;
  picture.LoadFromFile(Fixture("irot-90.heic"), kHeif);
  TBitmap upright, stored;
  picture.AssignTo(upright, true);
  picture.AssignTo(stored, false);
  ASSERT_EQ(upright.Width(), 64);
  ASSERT_EQ(stored.Width(), 64);
  for (std::int32_t y = 0; y < 96; ++y)
    ASSERT_EQ(std::memcmp(upright.ConstScanLine(y), stored.ConstScanLine(y), 64 * 3), 0) << "row " << y;
  // The green block of the stored picture's top-left corner is now bottom-left.
  const std::uint8_t* corner = upright.ConstScanLine(90) + 3 * 5;
  EXPECT_LT(corner[0], 100);  // blue
  EXPECT_GT(corner[1], 150);  // green
  EXPECT_LT(corner[2], 100);  // red
}

TEST(HeifModule, RefusesWithTheReasonAndNamesTheFile) {
  struct TCase {
    const char* file;
    const char* reason;  // the module's reason; libheif's own text follows in brackets
  };
  const TCase cases[] = {
      {"heif/pillow-heif/corrupted.heic", "the picture data is damaged (Invalid input: No 'meta' box)"},
      {"heif/pillow-heif/truncated.heic", "the picture data is damaged (Invalid input: Unexpected end of file"},
      {"hostile/heif-grid-canvas-30000x30000.heif",
       "the picture exceeds the decoder's limits (Memory allocation error: Security limit exceeded: Image size "
       "30000x30000"},
      {"hostile/heif-sps-16000x16000-for-96x64.heic",
       "the picture exceeds the decoder's limits (Memory allocation error: Security limit exceeded: Coded image size "
       "16000x16000"},
      {"hostile/heif-sps-width-100-for-96.heic", "the picture data is damaged (Decoder plugin generated an error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = FixturePath(c.file).string();
    const std::string message = FileErrorOf([&] {
      TModulePicture picture;
      picture.LoadFromFile(path, kHeif);
      TBitmap bitmap;
      picture.AssignTo(bitmap, false);
    });
    const std::string expected = "Cannot load the HEIF picture " + ExpandFileName(path) + ": " + c.reason;
    EXPECT_EQ(message.substr(0, expected.size()), expected);
    EXPECT_LT(message.size(), expected.size() + kModuleMessageBytes);
  }
}

TEST(HeifModule, ACanvasBeyondThePictureIsRefusedBeforeItIsFilled) {
  // The header says 29 x 100; the grid data asks for 30000 x 30000. Open accepts the
  // header, the decode refuses the canvas, and the bitmap stays as it was.
  TModulePicture picture;
  picture.LoadFromFile(FixturePath("hostile/heif-grid-canvas-30000x30000.heif").string(), kHeif);
  EXPECT_EQ(picture.Info().Width, 29u);
  EXPECT_EQ(picture.Info().Height, 100u);
  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  EXPECT_NE(FileErrorOf([&] { picture.AssignTo(bitmap, false); }), "");
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
}

TEST(HeifModule, TruncatedFilesEndCleanly) {
  TTempDir dir("heif-cut");
  for (const char* name : {"opaque-420.heic", "alpha.heic", "depth12-alpha.heic", "small-grid.heic"}) {
    const std::vector<std::uint8_t> whole = ReadFile(Fixture(name));
    for (const std::size_t cut : {std::size_t{0}, std::size_t{12}, std::size_t{100}, whole.size() / 3,
                                  whole.size() / 2, whole.size() - 200, whole.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const std::filesystem::path path = dir.Path() / "cut.heic";
      WriteFile(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      const std::string message = FileErrorOf([&] {
        TModulePicture picture;
        picture.LoadFromFile(path.string(), kHeif);
        TBitmap bitmap;
        picture.AssignTo(bitmap, false);
      });
      // Refused with the module's reason, or the part decoded.
      if (!message.empty()) {
        EXPECT_EQ(message.rfind("Cannot load the HEIF picture " + ExpandFileName(path.string()) + ": ", 0), 0u)
            << message;
      }
    }
  }
}

}  // namespace
