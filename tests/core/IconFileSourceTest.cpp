#include <gtest/gtest.h>

#include "Exceptions.h"
#include "Fixtures.h"
#include "IconFileReader.h"
#include "MultiSizeIcon.h"
#include "PkToIconConverter.h"
#include "TempDir.h"

using namespace morvane;

namespace {

// An entry of the given size whose every pixel says which entry it is, with a transparent
// corner, so that an entry taken from the wrong source shows.
TRgbaImage Entry(std::int32_t w, std::int32_t h, std::uint32_t colour) {
  TRgbaImage image;
  image.Width = w;
  image.Height = h;
  image.Pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xFF000000u | colour);
  image.Pixels[0] = 0;
  image.Pixels[1] = 0x80000000u | colour;  // half transparent
  return image;
}

std::vector<TRgbaImage> EntriesOf(const std::string& iconFile) {
  const std::vector<std::uint8_t> bytes = test::ReadFile(iconFile);
  const TIconFileReader reader{std::span<const std::uint8_t>(bytes)};
  std::vector<TRgbaImage> entries;
  for (std::size_t k = 0; k < reader.Count(); ++k) {
    const TIconEntry& e = reader.Entry(k);
    if (e.Format == efBitmap) {
      entries.push_back(reader.DecodeBitmap(k));
    } else {
      TRgbaImage size;  // PNG entries: their size only
      size.Width = e.ImageWidth;
      size.Height = e.ImageHeight;
      entries.push_back(size);
    }
  }
  return entries;
}

}  // namespace

// Icon and cursor files are sources of multi-size icons only: a wanted size that the file
// holds is taken pixel for pixel, the others are stretched from the largest entry.
TEST(IconFileSource, ExactSizesAreTakenAndOthersStretchedFromTheLargest) {
  const test::TTempDir dir;
  const std::vector<TRgbaImage> source = {Entry(16, 16, 0x0000FF), Entry(48, 48, 0x00FF00), Entry(32, 32, 0xFF0000)};
  std::vector<std::uint8_t> icon = IconFileOf(source, 48);  // the 48 entry as PNG
  for (const bool cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "cursor" : "icon");
    std::vector<std::uint8_t> bytes = icon;
    if (cursor) bytes[2] = 2;
    const std::string file = dir.Write(cursor ? "pointer.cur" : "logo.icon", bytes);
    TPic2Icon converter(file);
    converter.SetFileList({file});
    TIconFormat format;
    format.Sizes = {{32, 32}, {24, 24}, {16, 16}};
    format.PngFrom = 257;
    converter.SetIconFormat(format);
    converter.ConvertAll();
    const std::vector<TRgbaImage> made = EntriesOf(TPic2Icon::IconFileNameFor(file));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].Pixels, source[2].Pixels);  // 32 x 32, as stored
    EXPECT_EQ(made[2].Pixels, source[0].Pixels);  // 16 x 16, as stored
    // 24 x 24 from the 48 x 48 entry, the largest: its green, its corner averaged in.
    ASSERT_EQ(made[1].Width, 24);
    EXPECT_EQ(made[1].At(12, 12), 0xFF00FF00u);
    EXPECT_LT(made[1].At(0, 0) >> 24, 255u);
  }
}

TEST(IconFileSource, ClassicIconsAndDecodeRefuseThem) {
  const test::TTempDir dir;
  const std::string file = dir.Write("logo.icon", IconFileOf({Entry(16, 16, 0x123456)}, 256));
  TPic2Icon converter(file);
  converter.SetFileList({file});
  converter.SetIconWidth(16);
  converter.SetIconHeight(16);
  try {
    converter.ConvertAll();
    ADD_FAILURE() << "converted";
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(std::string(e.what()).find("not a picture in a supported format"), std::string::npos) << e.what();
  }
  EXPECT_THROW(TPic2Icon::CheckSupported(file, picIcon), EInvalidGraphic);
  EXPECT_NO_THROW(TPic2Icon::CheckSupported(file, picIcon, true));
}

// A damaged icon file is refused with the icon reader's reason, naming no other picture.
TEST(IconFileSource, DamagedFilesAreRefused) {
  const test::TTempDir dir;
  std::vector<std::uint8_t> bytes = IconFileOf({Entry(16, 16, 0x123456)}, 256);
  bytes.resize(bytes.size() / 2);
  const std::string file = dir.Write("cut.icon", bytes);
  TPic2Icon converter(file);
  converter.SetFileList({file});
  TIconFormat format;
  format.Sizes = {{16, 16}};
  converter.SetIconFormat(format);
  EXPECT_THROW(converter.ConvertAll(), EInvalidGraphic);
}
