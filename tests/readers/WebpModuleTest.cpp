// The WebP decoder module through the host: what Open reports of the headers, the
// orientation turned upright for multi-size icons only, and files cut short or whose RIFF
// size lies ending cleanly. Pixels against libwebp's reference tool: tests/kinds/webp/.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "GraphicStrings.h"
#include "IconRequest.h"
#include "ModulePicture.h"
#include "PictureSource.h"
#include "Streams.h"
#include "Fixtures.h"
#include "TempDir.h"

namespace morvane {
namespace {

const TModuleKind kWebp{"WebP", "libmorvane-webp.so", "libwebp7"};

std::string Fixture(const std::string& name) { return test::FixturePath("webp/" + name).string(); }

// The picture's pixels, rows top first, each pixel's bytes in the bitmap's order.
std::vector<std::vector<std::uint8_t>> Pixels(const TBitmap& bitmap) {
  std::vector<std::vector<std::uint8_t>> rows;
  const std::size_t bytes = bitmap.BitsPerPixel() / 8 * static_cast<std::size_t>(bitmap.Width());
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) rows.emplace_back(bitmap.ConstScanLine(y), bitmap.ConstScanLine(y) + bytes);
  return rows;
}

std::vector<std::vector<std::uint8_t>> Decoded(const std::string& file, bool upright = false) {
  TModulePicture picture;
  picture.LoadFromFile(file, kWebp);
  TBitmap bitmap;
  picture.AssignTo(bitmap, upright);
  return Pixels(bitmap);
}

TEST(WebpModule, ReadsTheHeaders) {
  struct TCase {
    const char* File;
    std::uint32_t Width, Height;
    std::int32_t Orientation, HasAlpha, Lossy;
  };
  const TCase cases[] = {
      {"lossy-opaque.webp", 61, 37, 1, 0, 1},
      {"lossy-alpha.webp", 45, 33, 1, 1, 1},
      {"lossless-opaque.webp", 61, 37, 1, 0, 0},
      {"lossless-alpha-levels.webp", 16, 16, 1, 1, 0},
      {"lossy-one-row.webp", 23, 1, 1, 0, 1},
      // The EXIF chunk as the container has it, and with JPEG's "Exif\0\0" before it.
      {"exif-orientation-6.webp", 30, 20, 6, 0, 1},
      {"exif-orientation-8-marked.webp", 30, 20, 8, 0, 1},
      {"pillow/hopper_orientation_5.webp", 128, 128, 5, 0, 1},
      // Big-endian EXIF without an orientation tag among its dozen entries.
      {"pillow/flower2.webp", 300, 225, 1, 0, 1},
      // Animations: the canvas, its alpha flag, and how the first frame is coded.
      {"animated-offset-alpha.webp", 40, 30, 1, 1, 1},
      {"animated-offset-opaque.webp", 40, 30, 1, 0, 1},
      {"image-webp/random_lossless.webp", 64, 63, 1, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TModulePicture picture;
    picture.LoadFromFile(Fixture(c.File), kWebp);
    const TModulePictureInfo& info = picture.Info();
    EXPECT_EQ(info.Width, c.Width);
    EXPECT_EQ(info.Height, c.Height);
    EXPECT_EQ(info.Orientation, c.Orientation);
    EXPECT_EQ(info.HasAlpha, c.HasAlpha);
    EXPECT_EQ(info.Lossy, c.Lossy);
  }
}

// Multi-size icons show the picture as its EXIF orientation says; decode and the classic
// icon keep it as stored.
TEST(WebpModule, TurnsUprightForMultiSizeIconsOnly) {
  struct TCase {
    const char* File;
    bool Swapped;
    // The stored pixel (x, y) shown at upright (ux, uy) of an upright picture w x h.
    std::function<std::pair<int, int>(int ux, int uy, int w, int h)> Stored;
  };
  const TCase cases[] = {
      {"pillow/hopper_orientation_3.webp", false, [](int ux, int uy, int w, int h) { return std::pair(w - 1 - ux, h - 1 - uy); }},
      {"exif-orientation-6.webp", true, [](int ux, int uy, int w, int) { return std::pair(uy, w - 1 - ux); }},
      {"exif-orientation-8-marked.webp", true, [](int ux, int uy, int, int h) { return std::pair(h - 1 - uy, ux); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const auto stored = Decoded(Fixture(c.File));
    const auto upright = Decoded(Fixture(c.File), true);
    const int w = static_cast<int>(upright[0].size() / 3), h = static_cast<int>(upright.size());
    const int sw = static_cast<int>(stored[0].size() / 3), sh = static_cast<int>(stored.size());
    ASSERT_EQ(w, c.Swapped ? sh : sw);
    ASSERT_EQ(h, c.Swapped ? sw : sh);
    int wrong = 0;
    for (int uy = 0; uy < h; ++uy)
      for (int ux = 0; ux < w; ++ux) {
        const auto [sx, sy] = c.Stored(ux, uy, w, h);
        for (int i = 0; i < 3; ++i) wrong += upright[uy][3 * ux + i] != stored[sy][3 * sx + i];
      }
    EXPECT_EQ(wrong, 0);

    // Through the source: a multi-size request turns it, the classic one does not.
    TIconRequest multi;
    multi.Format.Sizes = {TStretchSize{32, 32}};
    for (const TIconRequest& request : {multi, TIconRequest{}}) {
      TBitmap bitmap;
      TPictureAlpha alpha;
      TLoadedPicture loaded{bitmap, alpha};
      WebpSource().Load(Fixture(c.File), request, loaded);
      EXPECT_EQ(Pixels(bitmap), request.MultiSize() ? upright : stored);
      EXPECT_TRUE(loaded.Lossy);
      const auto header = WebpSource().ReadHeader(Fixture(c.File), request);
      ASSERT_TRUE(header.has_value());
      EXPECT_EQ(header->Width, static_cast<std::uint32_t>(request.MultiSize() ? w : sw));
    }
  }
}

// Files cut short at several points and RIFF sizes that lie: a clean refusal naming the
// file and the reason, or, for an animation whose first frame is whole, that frame.
TEST(WebpModule, EndsCleanlyOnFilesCutShortOrLyingSizes) {
  const std::string cutShort = "the file is cut short";
  const std::string header = "the picture header is damaged";
  struct TCase {
    const char* Name;
    const char* File;
    std::size_t Cut;                    // bytes kept; 0 keeps them all
    std::optional<std::uint32_t> Riff;  // the RIFF size written instead
    std::optional<std::string> Reason;  // none: decodes as the whole file does
  };
  const std::uint32_t kBig = 0xFFFFFFF6;  // the largest even size libwebp takes
  const TCase cases[] = {
      {"lossy, cut in the RIFF header", "lossy-opaque.webp", 11, {}, cutShort},
      {"lossy, cut after the RIFF header", "lossy-opaque.webp", 12, {}, cutShort},
      {"lossy, cut in the frame header", "lossy-opaque.webp", 25, {}, cutShort},
      {"lossy, cut in the data", "lossy-opaque.webp", 300, {}, cutShort},
      {"lossy, one byte short", "lossy-opaque.webp", 599, {}, cutShort},
      {"lossy with alpha, cut in VP8X", "lossy-alpha.webp", 24, {}, cutShort},
      {"lossy with alpha, cut in the alpha", "lossy-alpha.webp", 100, {}, cutShort},
      {"lossy with alpha, cut in the colour", "lossy-alpha.webp", 800, {}, cutShort},
      {"lossless, cut in the header", "lossless-opaque.webp", 22, {}, cutShort},
      {"lossless, cut in the data", "lossless-opaque.webp", 2500, {}, cutShort},
      {"EXIF, cut in the EXIF chunk", "exif-orientation-6.webp", 300, {}, cutShort},
      {"animation, cut in its first frame", "animated-offset-alpha.webp", 200, {}, cutShort},
      {"animation, cut one byte into its first frame's end", "animated-offset-alpha.webp", 407, {}, cutShort},
      {"animation, cut after its first frame", "animated-offset-alpha.webp", 408, {}, std::nullopt},
      {"animation, cut in its second frame", "animated-offset-alpha.webp", 2000, {}, std::nullopt},
      {"RIFF size 4", "lossy-alpha.webp", 0, 4, header},
      {"RIFF size short of the chunks", "lossy-alpha.webp", 0, 980, header},
      {"RIFF size past the file", "lossy-alpha.webp", 0, 984, cutShort},
      {"RIFF size near 4 GiB", "lossless-opaque.webp", 0, kBig, cutShort},
      {"RIFF size beyond the format's", "lossless-opaque.webp", 0, 0xFFFFFFFF, header},
      {"animation, RIFF size short of the chunks", "animated-offset-alpha.webp", 0, 12, header},
      {"animation, RIFF size past the file", "animated-offset-alpha.webp", 0, kBig, std::nullopt},
  };
  const test::TTempDir dir("webp-cut");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::uint8_t> bytes = test::ReadFile(Fixture(c.File));
    ASSERT_LT(c.Cut, bytes.size());
    if (c.Cut != 0) bytes.resize(c.Cut);
    if (c.Riff)
      for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(*c.Riff >> (8 * i));
    const std::string file = dir.Write("cut.webp", bytes);
    if (!c.Reason) {
      EXPECT_EQ(Decoded(file), Decoded(Fixture(c.File)));
      continue;
    }
    try {
      Decoded(file);
      ADD_FAILURE() << "decoded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), FormatMessage(GraphicStrings::SModuleRefused, {"WebP", ExpandFileName(file), *c.Reason}));
    }
  }
}

// Within the pixel cap, a picture whose decoding would take more than 1 GiB with
// libwebp's own buffers is refused from its headers: a lossless one of 16384 x 8192 with
// alpha (libwebp's 32-bit copy besides the 32-bit target), and a lossy one whose alpha is
// a lossless stream. The same lossless picture without alpha (a 24-bit target) opens.
TEST(WebpModule, KeepsDecodingWithinOneGibibyte) {
  const std::string tooMuch = "the picture needs more than 1 GiB of memory to decode";
  const std::string lossless = test::FixturePath("hostile/webp-16384x8192-lossless-alpha-in-40-bytes.webp").string();
  std::vector<std::uint8_t> opaque = test::ReadFile(lossless);
  opaque.at(24) &= ~0x10;  // the header's alpha bit
  const test::TTempDir dir("webp-budget");
  const std::string opaqueFile = dir.Write("opaque.webp", opaque);
  for (const std::string& file : {lossless, Fixture("budget-lossy-alpha-16383x8192.webp")}) {
    SCOPED_TRACE(file);
    TModulePicture picture;
    try {
      picture.LoadFromFile(file, kWebp);
      ADD_FAILURE() << "opened";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), FormatMessage(GraphicStrings::SModuleRefused, {"WebP", ExpandFileName(file), tooMuch}));
    }
  }
  TModulePicture picture;
  picture.LoadFromFile(opaqueFile, kWebp);
  EXPECT_EQ(picture.Info().Width, 16384u);
  EXPECT_EQ(picture.Info().Height, 8192u);
  EXPECT_EQ(picture.Info().HasAlpha, 0);
}

TEST(WebpModule, RefusesWhatIsNoWebp) {
  const test::TTempDir dir("webp-not");
  std::vector<std::uint8_t> bytes = test::ReadFile(Fixture("lossy-opaque.webp"));
  bytes[3] = 'X';
  const std::string file = dir.Write("rifx.webp", bytes);
  try {
    Decoded(file);
    ADD_FAILURE() << "decoded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), FormatMessage(GraphicStrings::SModuleRefused, {"WebP", ExpandFileName(file), "not a WebP picture"}));
  }
}

}  // namespace
}  // namespace morvane
