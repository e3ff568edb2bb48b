// The converter's GIF loader puts the picture straight into its picture bitmap: emptied,
// it takes the GIF's size and its pixels in the display's pixel format. That must be what
// loading the reader and drawing it onto an emptied bitmap gives, pixel for pixel,
// together with the opacity plane the transparent index makes; the reader's errors reach
// the caller.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Fixtures.h"
#include "GifTestFiles.h"
#include "GraphicEx.h"
#include "PkToIconConverter.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;
using morvane::testing::Bytes;
using morvane::testing::MakeGif;
using morvane::testing::TGifLayout;

namespace {

class GifLoad : public ::testing::Test {
protected:
  std::string File(const std::string& name, const Bytes& bytes) const { return dir_.Write(name, bytes); }

private:
  test::TTempDir dir_{"morvane-gifload"};
};

// The picture and opacity as the reader's own rows give them.
struct TReference {
  TBitmap Picture;
  std::vector<std::uint8_t> Alpha;  // empty without a transparent index
};

// Pictures beyond this many pixels are left out: drawing the reader pixel by pixel
// takes seconds there.
constexpr std::int64_t kMaxReferencePixels = std::int64_t{1} << 22;

// False for a picture too large to draw for a reference.
bool LoadReference(const std::string& file, TReference& ref) {
  TGIFGraphic reader;
  reader.LoadFromFile(file);
  if (std::int64_t{reader.Width()} * reader.Height() > kMaxReferencePixels) return false;
  StartFromEmptyBitmap(ref.Picture);
  ref.Picture.SizeAndDraw(reader);
  if (!reader.TransparentIndex() || reader.Empty()) return true;
  for (std::int32_t y = 0; y < reader.Height(); ++y) {
    const std::uint8_t* row = reader.ConstScanLine(y);
    for (std::int32_t x = 0; x < reader.Width(); ++x)
      ref.Alpha.push_back(row[x] == *reader.TransparentIndex() ? 0 : 255);
  }
  return true;
}

void ExpectSamePicture(const TBitmap& got, const TBitmap& want, const std::string& name) {
  ASSERT_EQ(got.Width(), want.Width()) << name;
  ASSERT_EQ(got.Height(), want.Height()) << name;
  ASSERT_EQ(got.PixelFormat(), want.PixelFormat()) << name;
  if (got.Empty()) return;
  for (std::int32_t y = 0; y < got.Height(); ++y)
    ASSERT_EQ(std::vector<std::uint8_t>(got.ConstScanLine(y), got.ConstScanLine(y) + got.RowBytes()),
              std::vector<std::uint8_t>(want.ConstScanLine(y), want.ConstScanLine(y) + want.RowBytes()))
        << name << ", row " << y;
}

void ExpectLoadsAsDrawn(const std::string& file, const std::string& name) {
  TReference ref;
  ASSERT_TRUE(LoadReference(file, ref)) << name;
  TPic2Icon converter(file);
  TIconFormat format;
  format.Sizes = {{16, 16}};
  format.Transparency = tmAlpha;
  converter.SetIconFormat(format);
  ASSERT_NE(converter.GetPicture(), nullptr) << name;
  ExpectSamePicture(converter.Bitmap(), ref.Picture, name);
  EXPECT_EQ(converter.PictureAlpha().Plane, ref.Alpha) << name;
  EXPECT_EQ(converter.PictureAlpha().Source, ref.Alpha.empty() ? asNone : asPlane) << name;
}

// A graphic control extension with the given transparent index.
Bytes TransparentIndex(std::uint8_t index) { return {0x21, 0xF9, 4, 1, 0, 0, index, 0}; }

// Entry i of the colour table MakeGif writes.
TColor Entry(unsigned i) {
  return RGBColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(255 - i));
}

}  // namespace

TEST_F(GifLoad, PictureBitmapHoldsWhatDrawingTheReaderGives) {
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // Interlaced rows land in picture order whatever the height, even where passes are empty.
  for (unsigned h = 1; h <= 17; ++h) {
    TGifLayout g;
    g.Interlaced = true;
    g.Width = 3;
    g.Height = h;
    g.GlobalTable = 7;
    g.MinCodeSize = 8;
    for (unsigned i = 0; i < 3 * h; ++i) g.Pixels.push_back(static_cast<std::uint8_t>(i * 7));
    cases.push_back({"interlaced 3 x " + std::to_string(h), MakeGif(g)});
  }
  {
    TGifLayout g;  // indices up to 255 against a 4-entry table: black beyond it
    g.Width = 16;
    g.Height = 16;
    g.MinCodeSize = 8;
    for (unsigned i = 0; i < 256; ++i) g.Pixels.push_back(static_cast<std::uint8_t>(i));
    g.BeforeImage = TransparentIndex(2);
    cases.push_back({"indices beyond the palette, transparent index", MakeGif(g)});
    g.Interlaced = true;
    cases.push_back({"the same interlaced", MakeGif(g)});
  }
  {
    TGifLayout g;  // the pixels the data never reaches are index 0
    g.Width = 40;
    g.Height = 30;
    g.LocalTable = 3;
    Bytes b = MakeGif(g);
    b.resize(b.size() - 40);
    cases.push_back({"data cut short, local table", b});
  }
  {
    TGifLayout g;
    g.Width = 5;
    g.Height = 0;
    g.ScreenHeight = 2;
    cases.push_back({"height from the logical screen", MakeGif(g)});
    g.WithImage = false;
    cases.push_back({"no image", MakeGif(g)});
  }
  {
    TGifLayout g;
    g.GlobalTable = -1;
    g.Width = 7;
    g.Height = 9;
    cases.push_back({"no colour table", MakeGif(g)});
  }
  for (std::size_t i = 0; i < cases.size(); ++i)
    ExpectLoadsAsDrawn(File("case" + std::to_string(i) + ".gif", cases[i].bytes), cases[i].name);
}

TEST_F(GifLoad, PublicSuitesLoadAsDrawn) {
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(test::FixturePath("gif"))) {
    if (entry.path().extension() != ".gif") continue;
    try {
      TReference ref;
      if (!LoadReference(entry.path().string(), ref)) continue;
    } catch (const std::exception&) {
      continue;  // a file the reader refuses: covered by the reader's own tests
    }
    ExpectLoadsAsDrawn(entry.path().string(), entry.path().filename().string());
    ++files;
  }
  EXPECT_GT(files, 50);
}

// A GIF that fails while its file is read leaves the picture bitmap as the picture
// before it left it.
TEST_F(GifLoad, FailedLoadLeavesThePictureBitmap) {
  TGifLayout good;
  good.Width = 6;
  good.Height = 5;
  const std::string first = File("good.gif", MakeGif(good));
  Bytes cut = MakeGif(good);
  cut.resize(20);  // inside the global colour table
  const std::string bad = File("cut.gif", cut);
  TPic2Icon converter(first);
  ASSERT_NE(converter.GetPicture(), nullptr);
  TBitmap before;
  before.Assign(converter.Bitmap());
  converter.SetFileList({bad});
  converter.SetIconWidth(16);
  converter.SetIconHeight(16);
  EXPECT_THROW(converter.ConvertAll(), EReadError);
  EXPECT_EQ(converter.FileName(), bad);
  EXPECT_TRUE(converter.Bitmap().SharesPixelsWith(before));
  EXPECT_EQ(converter.Bitmap().Width(), 6);
}

TEST(GifLoadFile, FreshConverterHoldsTheGifInTheDisplaysFormat) {
  const test::TTempDir dir("morvane-gifload");
  const std::string file = dir.Write("load-gif-fresh.gif", MakeGif({}));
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
  const test::TTempDir dir("morvane-gifload");
  TGifLayout s;
  s.Width = 2;
  s.Height = 2;
  s.Pixels = {1, 2, 3, 0};
  const std::string file = dir.Write("load-gif-format.gif", MakeGif(s));
  for (TPixelFormat previous : {pf1bit, pf8bit, pf24bit}) {
    TPic2Icon converter(file);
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
    EXPECT_EQ(picture->TransparentColor(), Entry(3));
  }
}

TEST(GifLoadFile, ReaderErrorsReachTheCaller) {
  const test::TTempDir dir("morvane-gifload");
  Bytes file = MakeGif({});
  file[4] = 'x';  // version "8x"
  TPic2Icon converter(dir.Write("load-gif-version.gif", file));
  try {
    converter.GetPicture();
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'8x' is not a valid integer value");
  }
  Bytes good = MakeGif({});
  good.resize(20);
  TPic2Icon converter2(dir.Write("load-gif-cut.gif", good));
  EXPECT_THROW(converter2.GetPicture(), EReadError);
}

TEST(GifLoadFile, BatchWritesTheIconOfAGif) {
  const test::TTempDir dir("morvane-gifload");
  const std::string file = dir.Write("load-gif-batch.gif", MakeGif({}));
  TPic2Icon converter(file);
  converter.SetFileList({file});
  converter.SetIconWidth(16);
  converter.SetIconHeight(16);
  converter.ConvertAll();
  EXPECT_TRUE(fs::exists(dir.File("load-gif-batch.ico")));
}
