/*
 * Checks the bytes of icon files, from a picture to the finished file image. The picture is
 * stretched to the icon size and added to an image list with its bottom-left colour as the mask
 * colour; the list then gives an icon whose FileImage is examined. Expected offsets follow one
 * layout: 6 bytes of directory header, 16 of entry, 40 of bitmap header, then colour rows and mask
 * rows, both bottom row first. Other cases cover size limits, saving to disk and icons without an
 * image.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "Bitmap.h"
#include "Exceptions.h"
#include "ImageList.h"
#include "Stretch.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

void Fill(TBitmap& b, std::int32_t w, std::int32_t h, TColor c, TPixelFormat f = pf24bit) {
  b.SetPixelFormat(f);
  b.SetSize(w, h);
  b.FillRect({0, 0, w, h}, c);
}

// The mask colour is taken from the scaled bitmap, not from the picture, so it is the colour the
// bottom-left pixel has after stretching.
std::vector<std::uint8_t> IconOf(const TBitmap& picture, std::int32_t w, std::int32_t h) {
  TImageList list(w, h);
  TBitmap scaled;
  scaled.SetSize(w, h);
  StretchHalftone(scaled, picture);
  list.AddMasked(scaled, scaled.TransparentColor());
  TIcon icon;
  icon.SetImage(list.GetIcon(0));
  return icon.FileImage();
}

}  // namespace

TEST(ImageList, SizeChecks) {
  struct Case { std::int32_t w, h; bool ok; };
  // 32768 is the last height accepted; 32769, zero and negative sides are refused.
  const Case cases[] = {{32, 32, true}, {1, 1, true}, {300, 32768, true}, {32, 32769, false},
                        {0, 32, false}, {32, 0, false}, {-1, 5, false}, {0, 0, false}};
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(TImageList(c.w, c.h)) << c.w << "x" << c.h;
    } else {
      try {
        TImageList list(c.w, c.h);
        ADD_FAILURE() << c.w << "x" << c.h;
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Ungültige Bildgröße");
      }
    }
  }
}

TEST(Icon, Layout32x32) {
  TBitmap pic;
  Fill(pic, 8, 8, RGBColor(0, 128, 255));
  pic.SetPixel(0, 7, clWhite);
  const auto bytes = IconOf(pic, 32, 32);
  // 62 bytes of headers, 32 * 32 * 4 = 4096 of colour and 32 mask rows of 4 bytes (128) make 4286.
  ASSERT_EQ(bytes.size(), 4286u);
  // The entry's size 0x10A8 = 4264 is the file without its first 22 bytes (0x16, the data offset).
  // The header's height is 0x40 = 64, twice 32, because it counts colour and mask rows together;
  // its image size 0x1000 = 4096 leaves the mask out.
  const std::vector<std::uint8_t> head = {0, 0, 1, 0, 1, 0, 0x20, 0x20, 0x20, 0, 0, 0, 0, 0, 0xA8, 0x10, 0, 0, 0x16, 0, 0, 0,
                                          0x28, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 1, 0, 0x20, 0, 0, 0, 0, 0, 0, 0x10, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 46), head);
  for (std::size_t i = 46; i < 62; ++i) EXPECT_EQ(bytes[i], 0) << i;
  // First colour row is the bottom row; its first four pixels come from the white corner pixel
  // (transparent: 0, 0, 0, 0), then the picture's colour, opaque: blue, green, red, 255.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 62, bytes.begin() + 66), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // From 8 to 32 pixels each source pixel becomes 4 wide, so the fifth pixel starts at 62 + 4 * 4
  // = 78.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 78, bytes.begin() + 82),
            (std::vector<std::uint8_t>{255, 128, 0, 255}));
}

TEST(Icon, MaskMarksEveryPixelOfTheCornerColour) {
  TBitmap pic;
  Fill(pic, 4, 4, clWhite);
  pic.FillRect({1, 1, 3, 3}, RGBColor(255, 0, 0));
  const auto bytes = IconOf(pic, 4, 4);
  // Four colour rows of 16 bytes, then four mask rows: 4 bits each, padded to 4 bytes.
  const std::size_t colours = 62, mask = colours + 4 * 16;
  ASSERT_EQ(bytes.size(), mask + 4 * 4);
  // Bottom row (all white): all transparent, colour black.
  EXPECT_EQ(bytes[mask], 0xF0);
  EXPECT_EQ(bytes[colours], 0);
  // Second row from the bottom: white, red, red, white; the fourth byte follows the mask.
  EXPECT_EQ(bytes[mask + 4], 0x90);
  EXPECT_EQ(bytes[colours + 16 + 4 + 2], 255);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(bytes[colours + 16 + 4 * x + 3], (x == 1 || x == 2) ? 255 : 0) << x;
  // A uniform picture is wholly transparent.
  TBitmap uniform;
  Fill(uniform, 3, 3, RGBColor(9, 9, 9));
  const auto u = IconOf(uniform, 2, 2);
  EXPECT_EQ(u[62 + 16], 0xC0);
  EXPECT_EQ(u[62 + 16 + 4], 0xC0);
}

TEST(Icon, WidthAndHeightBytesKeepLow8Bits) {
  TBitmap pic;
  Fill(pic, 2, 2, clBlack);
  struct Case { std::int32_t w, h; std::uint8_t wb, hb; };
  // The one-byte fields keep the size modulo 256: 256 gives 0, 300 gives 44.
  for (const Case& c : {Case{256, 1, 0, 1}, Case{300, 2, 44, 2}}) {
    const auto bytes = IconOf(pic, c.w, c.h);
    EXPECT_EQ(bytes[6], c.wb);
    EXPECT_EQ(bytes[7], c.hb);
    EXPECT_EQ(bytes[26] | (bytes[27] << 8), c.w);  // header width holds the full value
  }
}

TEST(Icon, SaveReplacesAtomicallyAndReportsCreateErrors) {
  const test::TTempDir temp("morvane-icon");
  const fs::path& dir = temp.Path();
  const fs::path target = dir / "a.ico";
  { std::ofstream(target) << "old"; }
  TBitmap pic;
  Fill(pic, 2, 2, clBlack);
  TImageList list(32, 32);
  TBitmap scaled;
  scaled.SetSize(32, 32);
  StretchHalftone(scaled, pic);
  list.AddMasked(scaled, scaled.TransparentColor());
  TIcon icon;
  icon.SetImage(list.GetIcon(0));
  icon.SaveToFile(target.string());
  // The old content was 3 bytes long, so this size shows that the file was replaced.
  EXPECT_EQ(fs::file_size(target), 4286u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left behind

  const std::string missing = (dir / "no" / "b.ico").string();
  try {
    icon.SaveToFile(missing);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Datei \"" + missing + "\" kann nicht erstellt werden. No such file or directory");
  }
}

TEST(Icon, EmptyIconRaises) {
  TIcon icon;
  EXPECT_THROW(icon.FileImage(), EInvalidGraphic);
  TImageList list(2, 2);
  EXPECT_EQ(list.GetIcon(0), nullptr);
}
