// The converter's GIF loader: the picture bitmap, emptied, takes the GIF's size and its
// pixels drawn in the display's pixel format.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Exceptions.h"
#include "GifTestFiles.h"
#include "GraphicEx.h"
#include "PkToIconConverter.h"

namespace morvane {
namespace {

using testing::Bytes;
using testing::MakeGif;
using testing::TGifLayout;

// Writes GIF files to the test's temporary folder and has TPic2Icon load them, since the converter
// works from a path. The tests call GetPicture and examine the bitmap it hands back, or run
// ConvertAll and look for the icon on disk. WriteFile closes its stream before returning the path,
// so the data is complete when the converter opens the file. Errors raised while reading are
// expected to pass through GetPicture.
std::string WriteFile(const std::string& name, const Bytes& data) {
  const std::string path = ::testing::TempDir() + "/" + name;
  TFileStream out(path, fmCreate);
  out.WriteBuffer(data.data(), data.size());
  out.Close();
  return path;
}

// Colour i of the test files' global table: Entry(3) is (3, 6, 252). The picture is no longer
// indexed, so pixels are compared as colours.
TColor Entry(unsigned i) { return RGBColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(255 - i)); }

TEST(GifLoadFile, FreshConverterHoldsTheGifInTheDisplaysFormat) {
  const std::string file = WriteFile("load-gif-fresh.gif", MakeGif({}));
  TPic2Icon converter(file);
  TBitmap* picture = converter.GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(converter.Kind(), picGif);
  EXPECT_EQ(picture->Width(), 4);
  EXPECT_EQ(picture->Height(), 3);
  EXPECT_EQ(picture->PixelFormat(), pfDevice);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 4; ++x) EXPECT_EQ(picture->Pixel(x, y), Entry(static_cast<unsigned>(x))) << x << "," << y;
}

// Whatever the previous picture left (format, palette, size, transparency), the GIF is
// held as on a fresh converter.
TEST(GifLoadFile, PictureDoesNotDependOnThePreviousOne) {
  TGifLayout s;
  s.Width = 2;
  s.Height = 2;
  s.Pixels = {1, 2, 3, 0};
  const std::string file = WriteFile("load-gif-format.gif", MakeGif(s));
  for (TPixelFormat previous : {pf1bit, pf8bit, pf24bit}) {
    TPic2Icon converter(file);
    // Gives the converter's bitmap a format, size, content and transparency unlike those expected.
    // This has to happen before GetPicture, which loads the file.
    converter.Bitmap().SetPixelFormat(previous);
    converter.Bitmap().SetSize(5, 5);
    converter.Bitmap().FillRect({0, 0, 5, 5}, RGBColor(9, 9, 9));
    converter.Bitmap().SetTransparentColor(clBlack);
    converter.Bitmap().SetTransparent(true);
    TBitmap* picture = converter.GetPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->PixelFormat(), pfDevice) << int(previous);
    EXPECT_EQ(picture->Width(), 2);
    EXPECT_EQ(picture->Height(), 2);
    EXPECT_EQ(picture->Pixel(0, 0), Entry(1)) << int(previous);
    EXPECT_EQ(picture->Pixel(1, 1), Entry(0)) << int(previous);
    EXPECT_FALSE(picture->Transparent());
    // The pixels are 1, 2 over 3, 0, so Entry(3) is the colour at the bottom left. The clBlack set
    // above must not survive.
    EXPECT_EQ(picture->TransparentColor(), Entry(3));
  }
}

TEST(GifLoadFile, ReaderErrorsReachTheCaller) {
  Bytes file = MakeGif({});
  file[4] = 'x';  // version "8x"
  TPic2Icon converter(WriteFile("load-gif-version.gif", file));
  try {
    converter.GetPicture();
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'8x' is not a valid integer value");
  }
  Bytes good = MakeGif({});
  // Twenty bytes end inside the global table, which spans bytes 13 to 24. CanReadFile refuses so
  // short a file, yet GetPicture still tries it and meets the read error.
  good.resize(20);
  const std::string cutFile = WriteFile("load-gif-cut.gif", good);
  EXPECT_FALSE(TGIFGraphic::CanReadFile(cutFile)) << "22 bytes or fewer";
  EXPECT_TRUE(TGIFGraphic::CanReadFile(WriteFile("load-gif-whole.gif", MakeGif({}))));
  TPic2Icon converter2(cutFile);
  EXPECT_THROW(converter2.GetPicture(), EReadError);
}

TEST(GifLoadFile, BatchWritesTheIconOfAGif) {
  const std::string file = WriteFile("load-gif-batch.gif", MakeGif({}));
  const std::string icon = ::testing::TempDir() + "/load-gif-batch.ico";
  // An icon left by an earlier run would satisfy the check at the end, which tests only that the
  // file exists. The path expects the icon beside the GIF, under the same name.
  std::filesystem::remove(icon);
  TPic2Icon converter(file);
  converter.SetFileList({file});
  converter.SetIconWidth(16);
  converter.SetIconHeight(16);
  converter.ConvertAll();
  EXPECT_TRUE(std::filesystem::exists(icon));
}

}  // namespace
}  // namespace morvane
