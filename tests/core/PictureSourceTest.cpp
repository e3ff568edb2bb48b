#include <gtest/gtest.h>

#include <filesystem>
#include <zlib.h>

#include "ByteWriter.h"
#include "Exceptions.h"
#include "Fixtures.h"
#include "IconRequest.h"
#include "PictureSource.h"
#include "PkToIconConverter.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

using test::PutBE32;
using test::PutLE16;

const fs::path kData = test::FixtureDir();

// A PNG file of the signature and a header chunk alone.
std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R'};
  PutBE32(chunk, width);
  PutBE32(chunk, height);
  chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
  PutBE32(png, 13);
  png.insert(png.end(), chunk.begin(), chunk.end());
  PutBE32(png, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  return png;
}

// A GIF file of the screen and one image descriptor, without image data.
std::vector<std::uint8_t> GifHeaderOnly(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  PutLE16(gif, width);
  PutLE16(gif, height);
  gif.insert(gif.end(), {0, 0, 0, ','});
  PutLE16(gif, 0);
  PutLE16(gif, 0);
  PutLE16(gif, width);
  PutLE16(gif, height);
  gif.push_back(0);
  return gif;
}

}  // namespace

// The kind test asks the sources in a fixed order: the six signatures, the newer kinds,
// then SVG, which claims only what none of them does. The kinds' values are fixed.
TEST(PictureSources, TableInTheKindTestsOrder) {
  std::vector<TPictureKind> kinds;
  for (const TPictureSource* source : PictureSources()) kinds.push_back(source->Kind());
  EXPECT_EQ(kinds, (std::vector<TPictureKind>{picBitmap, picJpeg, picPng, picIcon, picMetafile, picGif, picWebp,
                                              picAvif, picHeif, picTiff, picJxl, picCursor, picSvg}));
  for (const TPictureKind kind : kinds) ASSERT_NE(SourceOf(kind), nullptr) << int{kind};
  EXPECT_EQ(SourceOf(picUnknown), nullptr);
  const std::pair<TPictureKind, int> values[] = {{picUnknown, 0}, {picBitmap, 1}, {picJpeg, 2}, {picPng, 3},
                                                 {picMetafile, 4}, {picGif, 5}, {picIcon, 6}, {picSvg, 7},
                                                 {picWebp, 8}, {picAvif, 9}, {picHeif, 10}, {picTiff, 11},
                                                 {picJxl, 12}, {picCursor, 13}};
  for (const auto& [kind, value] : values) EXPECT_EQ(static_cast<int>(kind), value);
  EXPECT_FALSE(SourceOf(picCursor)->Loads());
  EXPECT_FALSE(SourceOf(picIcon)->Loads());
  EXPECT_TRUE(SourceOf(picJpeg)->Lossy());
  EXPECT_FALSE(SourceOf(picPng)->Lossy());
  EXPECT_TRUE(SourceOf(picSvg)->DrawsEachEntry());
  EXPECT_TRUE(SourceOf(picMetafile)->DrawsEachEntry());
  EXPECT_FALSE(SourceOf(picGif)->DrawsEachEntry());
}

// The header's size is the loaded picture's size; a JPEG decoded at a reduced scale for a
// small icon reports the size it will decode to.
TEST(PictureSources, HeaderSizeIsTheLoadedSize) {
  struct Case { const char* file; TPictureKind kind; std::int32_t w, h; };
  const Case cases[] = {
      {"bmp/bmpsuite/g/rgb24.bmp", picBitmap, 127, 64},
      {"jpeg/libjpeg-turbo/testorig.jpg", picJpeg, 227, 149},
      {"png/pngsuite/basn2c08.png", picPng, 32, 32},
      {"gif/pillow/hopper.gif", picGif, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (kData / c.file).string();
    ASSERT_EQ(DetectPictureKind(file), c.kind);
    const auto header = SourceOf(c.kind)->ReadHeader(file, TIconRequest{});
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->Width, c.w);
    EXPECT_EQ(header->Height, c.h);
    TPic2Icon converter(file);
    const TBitmap* picture = converter.GetPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), c.w);
    EXPECT_EQ(picture->Height(), c.h);
  }
  // 16 x 16 entries from a picture of 227 x 149 that 1/8 does not divide: full size.
  TIconRequest reduced;
  reduced.ReducedJpegScale = true;
  reduced.Width = reduced.Height = 16;
  const auto full = JpegSource().ReadHeader((kData / "jpeg/libjpeg-turbo/testorig.jpg").string(), reduced);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->Width, 227);
  EXPECT_TRUE(SvgSource().ReadHeader((kData / "svg/README.md").string(), TIconRequest{}) == std::nullopt);
}

// A header beyond the pixel cap is refused before a byte of image data is read, whatever
// the kind: the caps are checked in one place.
TEST(PictureSources, HeaderBeyondTheCapIsRefusedBeforeDecoding) {
  struct Case { const char* name; std::vector<std::uint8_t> bytes; };
  const Case cases[] = {
      {"png-20000x20000.png", PngHeaderOnly(20000, 20000)},
      {"png-1x2147483647.png", PngHeaderOnly(1, 0x7FFFFFFF)},
      {"gif-65535x65535.gif", GifHeaderOnly(65535, 65535)},
  };
  const test::TTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write(c.name, c.bytes);
    const TPictureSource* source = SourceOf(DetectPictureKind(file));
    ASSERT_NE(source, nullptr);
    const auto header = source->ReadHeader(file, TIconRequest{});
    ASSERT_TRUE(header.has_value());
    EXPECT_THROW(CheckPictureSize(*header), EOutOfResources);
    TPic2Icon converter(file);
    try {
      converter.GetPicture();
      ADD_FAILURE() << "loaded";
    } catch (const EOutOfResources& e) {
      EXPECT_STREQ(e.what(), PlatformStrings::SInvalidImageSize);
    }
  }
  EXPECT_NO_THROW(CheckPictureSize(TPictureHeader{11585, 11585}));
  EXPECT_THROW(CheckPictureSize(TPictureHeader{11586, 11585}), EOutOfResources);
}

TEST(IconRequest, SizeLists) {
  using S = std::vector<TStretchSize>;
  struct Case { const char* text; bool ok; S sizes; };
  const Case cases[] = {
      {"windows", true, {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}}},
      {"favicon,16,20x10", true, {{16, 16}, {32, 32}, {48, 48}, {20, 10}}},
      {"32,32x32,16", true, {{32, 32}, {16, 16}}},
      {"256x1", true, {{256, 1}}},
      {"0", false, {}},
      {"257", false, {}},
      {"16,,32", false, {}},
      {"", false, {}},
      {"16x", false, {}},
      {"Windows", false, {}},
      {"1e2", false, {}},
  };
  for (const Case& c : cases) {
    S sizes;
    ASSERT_EQ(ParseIconSizes(c.text, sizes), c.ok) << c.text;
    if (!c.ok) continue;
    ASSERT_EQ(sizes.size(), c.sizes.size()) << c.text;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i].Width, c.sizes[i].Width) << c.text;
      EXPECT_EQ(sizes[i].Height, c.sizes[i].Height) << c.text;
    }
  }
}

// The converter holds the request whole: what goes in comes out, with IconWidth and
// IconHeight as its classic size.
TEST(IconRequest, ConverterTakesTheRequestWhole) {
  TIconRequest request;
  request.Width = 48;
  request.Height = 40;
  ASSERT_TRUE(ParseIconSizes("favicon", request.Format.Sizes));
  request.Format.Transparency = tmNone;
  request.Format.Fit = fmPad;
  request.Format.PngFrom = 32;
  request.ReducedJpegScale = true;
  TPic2Icon converter("x");
  converter.SetIconRequest(request);
  EXPECT_EQ(converter.IconWidth(), 48);
  EXPECT_EQ(converter.IconHeight(), 40);
  const TIconRequest back = converter.IconRequest();
  EXPECT_EQ(back.Format.Sizes.size(), 3u);
  EXPECT_EQ(back.Format.Transparency, tmNone);
  EXPECT_EQ(back.Format.Fit, fmPad);
  EXPECT_EQ(back.Format.PngFrom, 32);
  EXPECT_TRUE(back.ReducedJpegScale);
  EXPECT_EQ(back.LargestSize().Width, 48);
  converter.SetIconWidth(-1);
  EXPECT_EQ(converter.IconRequest().Width, -1);
}
