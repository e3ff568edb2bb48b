/*
 * Tests the icon reader from two sides: sound files must decode to known pixels, and damaged files
 * must be refused with an exact message. BitmapData turns a TBmp into the bytes of a bitmap entry,
 * IconFile puts a directory in front of such data, and Expected works out the decoded pixels from
 * the same TBmp without using the reader. Other inputs come from the project's own icon writers or
 * from sample files on disk. RefusalOf runs a whole file through the reader and hands back the
 * refusal text, empty when the file is accepted. Pixels are compared as alpha << 24 | red << 16 |
 * green << 8 | blue, top row first, a transparent pixel being 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ByteWriter.h"
#include "Exceptions.h"
#include "IconFileReader.h"
#include "IconParse.h"
#include "ImageList.h"
#include "MultiSizeIcon.h"

using namespace morvane;
using namespace morvane::icontest;
namespace fs = std::filesystem;

namespace {

using test::PutLE16;
using test::PutLE32;
// Overwrites two bytes in place, low byte first, and never grows the buffer, so at + 1 must
// already lie inside it. Bits of v above the low 16 are dropped.
void Set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The low half goes first, so the four bytes end up little-endian: 5000 (0x1388) is stored as 88
// 13 00 00.
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}

// A bitmap entry as a writer lays it out. Pixels are rows top first: palette indices up
// to 8 bits, else blue | green << 8 | red << 16 (| fourth byte << 24 at 32 bits).
struct TBmp {
  // Height is the real number of rows; BitmapData doubles it for the header. Pixels must hold
  // Width * Height values, and Mask as many unless it is empty.
  std::int32_t Width = 0, Height = 0;
  std::uint16_t Bits = 32;
  std::vector<std::uint32_t> Palette;  // written as given
  std::vector<std::uint32_t> Pixels;
  std::vector<bool> Mask;  // true = transparent; empty: all opaque
  // At least 40, the length of the fields BitmapData writes; a smaller value would cut them off.
  std::uint32_t HeaderSize = 40;
  // Only the number put in the header. The table itself is as long as Palette, so with 0 here
  // Palette must have the full 2, 16 or 256 colours at 1, 4 or 8 bits, or the reader would look
  // for the rows in the wrong place.
  std::uint32_t ColorsUsed = 0;
};

// Lays out header, palette, colour rows and mask rows with nothing between them. A 4 x 2 bitmap of
// 8 bits with 256 colours takes 40 + 1024 + 2 * 4 + 2 * 4 = 1080 bytes.
Bytes BitmapData(const TBmp& b) {
  Bytes out;
  PutLE32(out, b.HeaderSize);
  PutLE32(out, static_cast<std::uint32_t>(b.Width));
  // Icon bitmaps count the colour rows and the mask rows together, so 10 rows are written as 20.
  PutLE32(out, static_cast<std::uint32_t>(2 * b.Height));
  PutLE16(out, 1);
  PutLE16(out, b.Bits);
  PutLE32(out, 0);
  PutLE32(out, 0);  // image size: readers do not rely on it
  for (int i = 0; i < 2; ++i) PutLE32(out, 0);
  PutLE32(out, b.ColorsUsed);
  PutLE32(out, 0);
  // Exactly 40 bytes are written by now, so the usual header stays as it is, while a size of 124
  // adds 84 filler bytes. The filler is not 0, so a reader that took it for palette or pixels
  // would give visibly wrong colours.
  out.resize(b.HeaderSize, 0xEE);  // a later header version: fields the reader passes over
  for (std::uint32_t c : b.Palette) PutLE32(out, c);
  const std::size_t w = static_cast<std::size_t>(b.Width);
  // Both kinds of row are rounded up to whole 4-byte units. At 1 bit, 37 pixels give (37 + 31) /
  // 32 * 4 = 8 bytes; at 24 bits, 3 pixels use 9 bytes of a 12-byte row.
  const std::size_t colorRow = (w * b.Bits + 31) / 32 * 4, maskRow = (w + 31) / 32 * 4;
  // The file stores the bottom row first while Pixels starts at the top, hence the count down from
  // the last row.
  for (std::int32_t y = b.Height - 1; y >= 0; --y) {
    const std::size_t start = out.size();
    out.resize(start + colorRow, 0);
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t v = b.Pixels[static_cast<std::size_t>(y) * w + x];
      switch (b.Bits) {
        // The leftmost pixel sits in the highest bit: x = 0 shifts by 7, x = 7 by 0. The value is
        // not masked, so an index above 1 would spill into its neighbours' bits.
        case 1: out[start + x / 8] |= static_cast<std::uint8_t>(v << (7 - x % 8)); break;
        // An even x fills the upper half of the byte, an odd x the lower half.
        case 4: out[start + x / 2] |= static_cast<std::uint8_t>(v << (x % 2 ? 0 : 4)); break;
        case 8: out[start + x] = static_cast<std::uint8_t>(v); break;
        case 24:
          // Takes the value apart from its lowest byte up, which gives the file's order of blue,
          // green, red.
          for (int c = 0; c < 3; ++c) out[start + 3 * x + c] = static_cast<std::uint8_t>(v >> (8 * c));
          break;
        default: Set32(out, start + 4 * x, v); break;
      }
    }
  }
  // The mask comes after all colour rows, bottom row first as well. It is written even when Mask
  // is empty, as zero bits that mean opaque, because the doubled height in the header promises
  // these rows.
  for (std::int32_t y = b.Height - 1; y >= 0; --y) {
    const std::size_t start = out.size();
    out.resize(start + maskRow, 0);
    for (std::size_t x = 0; x < w; ++x)
      if (!b.Mask.empty() && b.Mask[static_cast<std::size_t>(y) * w + x]) out[start + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  return out;
}

// What a bitmap entry must decode to, worked out from what was written.
std::vector<std::uint32_t> Expected(const TBmp& b) {
  std::vector<std::uint32_t> out;
  // Decided once for the whole picture: a single non-zero fourth byte at 32 bits makes the fourth
  // bytes count as alpha everywhere and the mask count nowhere.
  bool alpha = false;
  if (b.Bits == 32)
    for (std::uint32_t v : b.Pixels) alpha |= (v >> 24) != 0;
  for (std::size_t i = 0; i < b.Pixels.size(); ++i) {
    const std::uint32_t v = b.Pixels[i];
    // An index past the end of the palette means black, and a palette entry's own fourth byte is
    // dropped. With 3 colours, index 200 gives 0 here and 0xFF000000 once made opaque.
    std::uint32_t colour = b.Bits <= 8 ? (v < b.Palette.size() ? b.Palette[v] & 0xFFFFFF : 0) : v & 0xFFFFFF;
    // With alpha, a pixel whose fourth byte is 0 loses its colour too, so 0x00112233 becomes 0,
    // and any other value passes unchanged. Without alpha the mask alone chooses between 0 and
    // fully opaque.
    if (alpha)
      out.push_back((v >> 24) == 0 ? 0 : v);
    else
      out.push_back(!b.Mask.empty() && b.Mask[i] ? 0 : colour | 0xFF000000u);
  }
  return out;
}

// An icon (type 1) or cursor (type 2) file with the entries' data laid out in order; each
// directory entry gives the data's true size and offset and the two fields at 4 and 6.
struct TDirItem {
  // One byte each, as in the directory, so 256 has to be given as 0; the reader reports it as 256
  // again.
  std::uint8_t Width = 0, Height = 0, Colors = 0;
  // The meaning depends on the file type: planes and bit count in an icon, hot spot x and y in a
  // cursor.
  std::uint16_t Field4 = 1, Field6 = 32;
  Bytes Data;
};

// Writes a 6-byte head, 16 bytes for each entry, then the data blocks. Tests that damage a file
// rely on this layout: the first entry's size is at byte 14 and its offset at 18, the second's at
// 30 and 34.
Bytes IconFile(std::uint16_t type, const std::vector<TDirItem>& items) {
  Bytes out;
  PutLE16(out, 0);
  PutLE16(out, type);
  PutLE16(out, static_cast<std::uint32_t>(items.size()));
  // The first data block starts right after the directory: at 22 with one entry, at 38 with two.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * items.size());
  for (const TDirItem& it : items) {
    out.insert(out.end(), {it.Width, it.Height, it.Colors, 0});
    PutLE16(out, it.Field4);
    PutLE16(out, it.Field6);
    PutLE32(out, static_cast<std::uint32_t>(it.Data.size()));
    PutLE32(out, offset);
    offset += static_cast<std::uint32_t>(it.Data.size());
  }
  // Must run in the same order as the loop above, since the offsets were added up in that order.
  for (const TDirItem& it : items) out.insert(out.end(), it.Data.begin(), it.Data.end());
  return out;
}

// A small picture of many colours with some pixels transparent, straight alpha.
TRgbaImage Pattern(std::int32_t w, std::int32_t h, bool partial) {
  TRgbaImage im;
  im.Width = w;
  im.Height = h;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      // Alpha is 0 only where x + 2y is a multiple of 7. Elsewhere partial gives 40 to 255, as 40
      // is added to a remainder of at most 215, so no other pixel becomes transparent by chance.
      std::uint32_t a = (x + 2 * y) % 7 == 0 ? 0 : partial ? static_cast<std::uint32_t>(40 + (x * 13 + y * 7) % 216) : 255;
      const std::uint32_t rgb = static_cast<std::uint32_t>((x * 37) & 0xFF) | (static_cast<std::uint32_t>((y * 59) & 0xFF) << 8) |
                                (static_cast<std::uint32_t>((x * y) & 0xFF) << 16);
      // A transparent pixel is stored as plain 0, without its colour, because the reader gives 0
      // for it and the tests compare whole pixels.
      im.Pixels.push_back(a == 0 ? 0 : (a << 24) | rgb);
    }
  return im;
}

// Covers refusals from opening the file as well as from decoding its bitmaps. PNG entries are
// passed over because DecodeBitmap throws EInvalidOperation for them, which is not caught here;
// any exception other than EInvalidGraphic escapes and fails the test that called.
std::string RefusalOf(const Bytes& file) {
  try {
    TIconFileReader reader(file);
    for (std::size_t k = 0; k < reader.Count(); ++k)
      if (reader.Entry(k).Format == efBitmap) (void)reader.DecodeBitmap(k);
  } catch (const EInvalidGraphic& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(IconFileReader, LooksLikeIconFile) {
  struct Case {
    const char* Name;
    Bytes Head;
    bool Icon;
  };
  // Six bytes are needed: a reserved field of 0, a type of 1 or 2, and a count that is not 0.
  // Nothing beyond the head is given, so the answer cannot depend on the entries.
  const Case cases[] = {
      {"icon", {0, 0, 1, 0, 1, 0}, true},
      {"cursor", {0, 0, 2, 0, 3, 0}, true},
      {"no entries", {0, 0, 1, 0, 0, 0}, false},
      {"type 3", {0, 0, 3, 0, 1, 0}, false},
      {"reserved set", {1, 0, 1, 0, 1, 0}, false},
      {"too short", {0, 0, 1, 0, 1}, false},
      {"bitmap file", {'B', 'M', 1, 0, 1, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TIconFileReader::LooksLikeIconFile(c.Head), c.Icon) << c.Name;
}

// The classic icon read back: its directory as the classic writer fills it (the "colours"
// field holds the depth, planes and bit count 0), and every pixel as the image list made it.
TEST(IconFileReader, ClassicIconsReadBack) {
  // The sizes include the edges of the directory's one-byte width: 256 is stored as 0, and 300
  // does not fit at all. 1 x 1 and 33 x 7 have mask rows that are mostly padding.
  for (const TStretchSize size : {TStretchSize{32, 32}, TStretchSize{1, 1}, TStretchSize{33, 7}, TStretchSize{256, 3},
                                  TStretchSize{300, 2}}) {
    SCOPED_TRACE(std::to_string(size.Width) + "x" + std::to_string(size.Height));
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(size.Width, size.Height);
    // The painted colours have blue 77, so none can equal white, and only the pixels set to white
    // on purpose become transparent.
    for (std::int32_t y = 0; y < size.Height; ++y)
      for (std::int32_t x = 0; x < size.Width; ++x)
        picture.SetPixel(x, y, (x + y) % 3 == 0 ? clWhite : RGBColor(x & 0xFF, y & 0xFF, 77));
    picture.SetPixel(0, size.Height - 1, clWhite);  // the key colour
    TImageList list(size.Width, size.Height);
    list.AddMasked(picture, clWhite);
    TIcon icon;
    icon.SetImage(list.GetIcon(0));
    const Bytes file = icon.FileImage();

    const TIconFileReader reader(file);
    EXPECT_EQ(reader.Type(), itIcon);
    ASSERT_EQ(reader.Count(), 1u);
    const TIconEntry& e = reader.Entry(0);
    // The directory keeps only the low byte of the width: 300 is read back as 44. The true width
    // is checked below through ImageWidth, which comes from the bitmap's header.
    EXPECT_EQ(e.Width, size.Width == 256 ? 256 : size.Width & 0xFF);
    EXPECT_EQ(e.Height, size.Height);
    EXPECT_EQ(e.ColorCount, 32);
    EXPECT_EQ(e.Planes, 0);
    EXPECT_EQ(e.BitCount, 0);
    // The 6-byte head and one 16-byte entry come before the data, which then fills the rest of the
    // file.
    EXPECT_EQ(e.ImageOffset, 22u);
    EXPECT_EQ(e.BytesInRes, file.size() - 22);
    EXPECT_EQ(e.Format, efBitmap);
    EXPECT_EQ(e.ImageWidth, size.Width);
    EXPECT_EQ(e.ImageHeight, size.Height);
    EXPECT_EQ(e.ImageBitCount, 32);

    const TRgbaImage image = reader.DecodeBitmap(0);
    ASSERT_EQ(image.Width, size.Width);
    ASSERT_EQ(image.Height, size.Height);
    for (std::int32_t y = 0; y < size.Height; ++y)
      for (std::int32_t x = 0; x < size.Width; ++x) {
        const TColor c = picture.Pixel(x, y);
        // Puts red in the high colour byte, as the decoded pixels have it. The pixel at 1,0 was
        // painted as RGBColor(1, 0, 77), so 0xFF01004D is wanted.
        const std::uint32_t want = c == clWhite ? 0 : 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        ASSERT_EQ(image.At(x, y), want) << x << "," << y;
      }
  }
  // A picture of one colour is all mask, every fourth byte 0: the mask makes it transparent.
  TBitmap uniform;
  uniform.SetSize(4, 4);
  TImageList list(4, 4);
  list.AddMasked(uniform, uniform.TransparentColor());
  TIcon icon;
  icon.SetImage(list.GetIcon(0));
  const Bytes file = icon.FileImage();
  for (std::uint32_t px : TIconFileReader(file).DecodeBitmap(0).Pixels) EXPECT_EQ(px, 0u);
}

// Multi-size icons read back: bitmap entries pixel for pixel (partial alpha kept), PNG
// entries as the very bytes of their PNG with its header's size.
TEST(IconFileReader, MultiSizeIconsReadBack) {
  std::vector<TRgbaImage> images = {Pattern(16, 16, true), Pattern(33, 20, false), Pattern(256, 256, true),
                                    Pattern(1, 5, true), Pattern(48, 48, false)};
  images[3].Pixels.assign(5, 0);  // wholly transparent: every fourth byte 0, the mask says the same
  // Each step moves more entries to PNG: from 256 only the 256 x 256 picture, from 40 the 48 x 48
  // one too, from 1 all five. The 33 x 20 picture stays a bitmap at 40, since neither side reaches
  // it.
  for (const std::int32_t pngFrom : {256, 40, 1}) {
    SCOPED_TRACE("png from " + std::to_string(pngFrom));
    const Bytes file = IconFileOf(images, pngFrom);
    const TIconFileReader reader(file);
    ASSERT_EQ(reader.Count(), images.size());
    for (std::size_t k = 0; k < images.size(); ++k) {
      const TIconEntry& e = reader.Entry(k);
      const TRgbaImage& im = images[k];
      EXPECT_EQ(e.Width, im.Width);
      EXPECT_EQ(e.Height, im.Height);
      EXPECT_EQ(e.Planes, 1);
      EXPECT_EQ(e.BitCount, 32);
      EXPECT_EQ(e.ImageWidth, im.Width);
      EXPECT_EQ(e.ImageHeight, im.Height);
      EXPECT_EQ(e.ImageBitCount, 32);
      const bool png = im.Width >= pngFrom || im.Height >= pngFrom;
      ASSERT_EQ(e.Format, png ? efPng : efBitmap) << k;
      if (png) {
        // Compares the stored bytes with a fresh encoding, so EncodePng must give the same bytes
        // each time for the same picture.
        EXPECT_EQ(Bytes(e.Data.begin(), e.Data.end()), EncodePng(im)) << k;
        TEntry decoded;
        // The pixels are decoded straight from the entry's data, as DecodeBitmap refuses PNG
        // entries.
        DecodePng(e.Data.data(), e.Data.size(), decoded);
        EXPECT_EQ(decoded.Pixels, im.Pixels) << k;
      } else {
        EXPECT_EQ(reader.DecodeBitmap(k).Pixels, im.Pixels) << k;
      }
    }
  }
}

// Every depth, with palettes, padding, masks and header versions, decodes to what was
// written; icons and cursors alike.
TEST(IconFileReader, BitmapEntriesOfEveryDepth) {
  const std::vector<std::uint32_t> grey4 = {0x000000, 0x404040, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF,
                                            0x123456, 0x654321, 0xABCDEF, 0xFEDCBA, 0x0F0F0F, 0xF0F0F0, 0x00FFFF, 0xFF00FF};
  // Spreads indices over the whole table and shifts them by one more with each row. With w = 5 and
  // modulo 16 the first row is 0, 7, 14, 5, 12 and the second starts at (35 + 1) % 16 = 4.
  auto indices = [](std::int32_t w, std::int32_t h, std::uint32_t modulo) {
    std::vector<std::uint32_t> v;
    for (std::int32_t i = 0; i < w * h; ++i) v.push_back(static_cast<std::uint32_t>(i * 7 + i / w) % modulo);
    return v;
  };
  // Every fifth pixel from the second on is transparent, and so is the bottom right one, which
  // lies next to the row padding and would move if rows were read upside down.
  auto mask = [](std::int32_t w, std::int32_t h) {
    std::vector<bool> m;
    for (std::int32_t i = 0; i < w * h; ++i) m.push_back(i % 5 == 1 || i == w * h - 1);
    return m;
  };
  // With fourth set to 1 the values carry alpha: pixel 0 gets 0 and pixel 1 gets 41, giving
  // 0x29010305. With 0 every fourth byte stays 0, which leaves transparency to the mask.
  auto colours = [](std::int32_t w, std::int32_t h, std::uint32_t fourth) {
    std::vector<std::uint32_t> v;
    for (std::int32_t i = 0; i < w * h; ++i)
      v.push_back((static_cast<std::uint32_t>(i * 0x10305) & 0xFFFFFF) | (fourth == 1 ? static_cast<std::uint32_t>((i * 41) % 256) << 24 : 0));
    return v;
  };
  struct Case {
    const char* Name;
    TBmp Bitmap;
  };
  std::vector<Case> cases;
  // Widths that leave part of a padded row unused.
  cases.push_back({"1 bit, 37 wide", {37, 3, 1, {0x000000, 0xFFFFFF}, indices(37, 3, 2), mask(37, 3)}});
  // The palette's fourth byte is 0xFF, yet masked pixels must still come out as 0: below 32 bits
  // only the mask decides.
  cases.push_back({"1 bit, palette with a fourth byte", {16, 2, 1, {0xFF00FF00, 0xFFFFFFFF}, indices(16, 2, 2), mask(16, 2)}});
  cases.push_back({"4 bits, odd width", {5, 3, 4, grey4, indices(5, 3, 16), mask(5, 3)}});
  {
    std::vector<std::uint32_t> pal(256);
    // The multiplication is done before the exclusive or, so entry 1 is 0x010101 ^ 0x00FF00 =
    // 0x01FE01. All 256 entries differ, so a wrong index always shows as a wrong colour.
    for (std::uint32_t i = 0; i < 256; ++i) pal[i] = i * 0x010101u ^ 0x00FF00u;
    cases.push_back({"8 bits, full table", {9, 4, 8, pal, indices(9, 4, 256), mask(9, 4)}});
  }
  {
    // The table takes 3 * 4 bytes, so the rows start at byte 52 of the data, not after a full
    // table. Indices 3 and 200 name no colour and must give opaque black.
    TBmp b{3, 2, 8, {0x112233, 0x445566, 0x778899}, {0, 1, 2, 3, 200, 1}, {}, 40, 3};
    cases.push_back({"8 bits, 3 colours named, indices beyond them", b});
  }
  {
    // Two indices lie beyond the table: 15 is unmasked and becomes opaque black, while 2 is masked
    // and becomes 0.
    TBmp b{3, 2, 4, {0xAA0000, 0x00BB00}, {0, 1, 15, 1, 0, 2}, {false, true, false, false, false, true}, 40, 2};
    cases.push_back({"4 bits, 2 colours named", b});
  }
  cases.push_back({"24 bits, row padding", {3, 3, 24, {}, colours(3, 3, 0), mask(3, 3)}});
  {
    // At 24 bits the pixels hold their own colours, but the two named table entries still take 8
    // bytes, so the rows start at byte 48.
    TBmp b{2, 2, 24, {0x111111, 0x222222}, colours(2, 2, 0), mask(2, 2), 40, 2};
    cases.push_back({"24 bits with a table to pass over", b});
  }
  // Pixel 1 is marked in the mask but has alpha 41, so it must stay 0x29010305.
  cases.push_back({"32 bits with alpha, the mask ignored", {6, 3, 32, {}, colours(6, 3, 1), mask(6, 3)}});
  // The same mask now counts: pixel 1 becomes 0, and pixel 0, whose stored value is 0, becomes
  // opaque black.
  cases.push_back({"32 bits, every fourth byte 0: the mask", {6, 3, 32, {}, colours(6, 3, 0), mask(6, 3)}});
  {
    // The table starts at byte 124. Read from byte 40, index 0 would find the filler and give the
    // colour 0xEEEEEE instead of 0xC0FFEE.
    TBmp b{4, 2, 8, std::vector<std::uint32_t>(256, 0x00C0FFEE), indices(4, 2, 256), mask(4, 2), 124};
    cases.push_back({"8 bits, version 5 header", b});
  }
  {
    TBmp b{5, 1, 32, {}, colours(5, 1, 1), {}, 108};
    cases.push_back({"32 bits, version 4 header", b});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each bitmap is wrapped once as an icon and once as a cursor. The directory values 7 and 9
    // match neither the header's planes of 1 nor a depth used here, so a value taken from the
    // bitmap instead of the directory would be noticed.
    for (const std::uint16_t type : {1, 2}) {
      const Bytes file = IconFile(type, {{static_cast<std::uint8_t>(c.Bitmap.Width), static_cast<std::uint8_t>(c.Bitmap.Height),
                                          0, 7, 9, BitmapData(c.Bitmap)}});
      const TIconFileReader reader(file);
      EXPECT_EQ(reader.Type(), type == 1 ? itIcon : itCursor);
      const TIconEntry& e = reader.Entry(0);
      EXPECT_EQ(e.Planes, type == 1 ? 7 : 0);
      EXPECT_EQ(e.BitCount, type == 1 ? 9 : 0);
      EXPECT_EQ(e.HotSpotX, type == 2 ? 7 : 0);
      EXPECT_EQ(e.HotSpotY, type == 2 ? 9 : 0);
      EXPECT_EQ(e.ImageBitCount, c.Bitmap.Bits);
      const TRgbaImage image = reader.DecodeBitmap(0);
      ASSERT_EQ(image.Width, c.Bitmap.Width);
      ASSERT_EQ(image.Height, c.Bitmap.Height);
      EXPECT_EQ(image.Pixels, Expected(c.Bitmap));
    }
  }
}

// What the directory says is kept as it is; the bitmap's own header gives the size, and
// a bitmap may run past the size the directory gives while the file holds it.
TEST(IconFileReader, DirectoryAndDataDisagree) {
  // Takes 40 + 10 * 80 + 10 * 4 = 880 bytes of data, while the directory below claims a picture of
  // 256 x 3.
  const TBmp bmp{20, 10, 32, {}, std::vector<std::uint32_t>(200, 0x80102030u), {}};
  Bytes file = IconFile(1, {{0, 3, 0, 1, 32, BitmapData(bmp)}});
  {
    const TIconFileReader reader(file);
    EXPECT_EQ(reader.Entry(0).Width, 256);
    EXPECT_EQ(reader.Entry(0).Height, 3);
    EXPECT_EQ(reader.Entry(0).ImageWidth, 20);
    EXPECT_EQ(reader.Entry(0).ImageHeight, 10);
  }
  Set32(file, 14, 8);  // the directory's size: far too small
  {
    const TIconFileReader reader(file);
    // Data follows the directory and ends after 8 bytes, not even a full header. DecodeBitmap
    // still finds all 880 bytes, because no other entry starts behind them.
    EXPECT_EQ(reader.Entry(0).Data.size(), 8u);
    EXPECT_EQ(reader.DecodeBitmap(0).Pixels, Expected(bmp));
  }
  file.insert(file.end(), 100, 0);  // a size larger than the bitmap needs
  // The directory now claims 980 bytes for a bitmap of 880; the 100 left over must not change the
  // pixels.
  Set32(file, 14, static_cast<std::uint32_t>(file.size() - 22));
  EXPECT_EQ(TIconFileReader(file).DecodeBitmap(0).Pixels, Expected(bmp));
  // An odd doubled height loses its half row.
  Set32(file, 22 + 8, 21);
  EXPECT_EQ(TIconFileReader(file).Entry(0).ImageHeight, 10);
}

// Asking for the bitmap of a PNG entry is a mistake of the caller, not of the file, so it throws
// EInvalidOperation rather than EInvalidGraphic. The message counts pictures from 1 while the
// index counts from 0.
TEST(IconFileReader, PngEntryIsAskedOfThePngReader) {
  const Bytes file = IconFileOf({Pattern(3, 3, false)}, 1);
  const TIconFileReader reader(file);
  try {
    (void)reader.DecodeBitmap(0);
    FAIL();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Bild 1 ist ein PNG-Bild");
  }
  // The file has one entry, so index 1 is the first one past the end.
  EXPECT_THROW((void)reader.DecodeBitmap(1), std::out_of_range);
}

// Files that lie, each refused with its reason before anything it claims is allocated.
TEST(IconFileReader, HostileFilesAreRefused) {
  const TBmp small{4, 2, 8, std::vector<std::uint32_t>(256, 0x00336699), {1, 2, 3, 4, 5, 6, 7, 8}, {}};
  const Bytes one = IconFile(1, {{4, 2, 0, 1, 8, BitmapData(small)}});  // data at 22, 1080 bytes
  const Bytes two = IconFile(1, {{4, 2, 0, 1, 8, BitmapData(small)}, {4, 2, 0, 1, 8, BitmapData(small)}});  // at 38 and 1118
  const std::size_t size1 = one.size(), size2 = two.size();
  // The offsets edited below and the numbers inside the expected messages rest on these two sizes.
  // A change to the bitmap above stops the test here instead of failing dozens of cases.
  ASSERT_EQ(size1, 22u + 1080);
  ASSERT_EQ(size2, 38u + 2 * 1080);
  // The unedited files must be accepted, so that a refusal further down can only come from the
  // edit.
  ASSERT_EQ(RefusalOf(one), "");
  ASSERT_EQ(RefusalOf(two), "");
  Bytes png = IconFileOf({Pattern(3, 3, false)}, 1);
  ASSERT_EQ(RefusalOf(png), "");

  // Takes the file by value, so every case starts from an untouched copy and the edits do not add
  // up.
  auto edit = [](Bytes b, const std::function<void(Bytes&)>& f) {
    f(b);
    return b;
  };
  auto set32 = [&](const Bytes& base, std::size_t at, std::uint32_t v) { return edit(base, [&](Bytes& b) { Set32(b, at, v); }); };
  auto set16 = [&](const Bytes& base, std::size_t at, std::uint32_t v) { return edit(base, [&](Bytes& b) { Set16(b, at, v); }); };
  auto cut = [](const Bytes& base, std::size_t size) { return Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(size)); };
  const std::string icon = "Ungültige Symboldatei: ", cursor = "Ungültige Cursordatei: ";
  // Counted from here, the width is at + 4, the doubled height at + 8, the bits at + 14, the
  // compression at + 16 and the number of colours at + 32.
  const std::size_t header = 22;  // the first entry's bitmap header in `one`

  struct Case {
    const char* Name;
    Bytes File;
    // Compared as a whole, so the picture's number and the byte counts in the text are tested too.
    std::string Message;
  };
  // How some numbers come about: 1102 bytes leave room for (1102 - 6) / 16 = 68 entries. A doubled
  // height of 6 means 3 rows, so 40 + 1024 + 3 * 4 + 3 * 4 = 1088 bytes. At 16384 x 8192 the
  // colours take 134217728 bytes and the mask 16777216, with header and table 150996008. That size
  // passes the pixel cap and one more row does not. For the bitmap running into the next entry,
  // 1000 bytes lie between the offsets 38 and 1038.
  const Case cases[] = {
      {"empty file", {}, "Keine Symbol- oder Cursordatei"},
      {"five bytes", cut(one, 5), "Keine Symbol- oder Cursordatei"},
      {"reserved field set", set16(one, 0, 1), "Keine Symbol- oder Cursordatei"},
      {"type 3", set16(one, 2, 3), "Keine Symbol- oder Cursordatei"},
      {"type 0", set16(one, 2, 0), "Keine Symbol- oder Cursordatei"},
      {"no entries", set16(one, 4, 0), icon + "sie enthält kein Bild"},
      {"cursor without entries", Bytes{0, 0, 2, 0, 0, 0}, cursor + "sie enthält kein Bild"},
      {"directory only", cut(one, 6), icon + "das Verzeichnis nennt 1 Bilder, die Datei hat nur Platz für 0"},
      {"huge count", set16(one, 4, 65535), icon + "das Verzeichnis nennt 65535 Bilder, die Datei hat nur Platz für 68"},
      {"cursor with a huge count", set16(set16(one, 2, 2), 4, 65535),
       cursor + "das Verzeichnis nennt 65535 Bilder, die Datei hat nur Platz für 68"},
      {"offset beyond the file", set32(one, 18, 5000), icon + "Bild 1 liegt außerhalb der Datei (1080 Bytes ab 5000, die Datei hat 1102)"},
      {"size beyond the file", set32(one, 14, 1081), icon + "Bild 1 liegt außerhalb der Datei (1081 Bytes ab 22, die Datei hat 1102)"},
      {"offset and size wrap around 32 bits", set32(set32(one, 18, 0xFFFFFFF0u), 14, 0x20),
       icon + "Bild 1 liegt außerhalb der Datei (32 Bytes ab 4294967280, die Datei hat 1102)"},
      {"file cut in the colour rows", cut(one, size1 - 40), icon + "Bild 1 liegt außerhalb der Datei (1080 Bytes ab 22, die Datei hat 1062)"},
      {"offset in the directory", set32(one, 18, 6), icon + "Bild 1 beginnt im Verzeichnis (bei 6)"},
      {"second offset in the directory", set32(two, 34, 37), icon + "Bild 2 beginnt im Verzeichnis (bei 37)"},
      {"two entries on the same data", set32(two, 34, 38), icon + "Bild 1 überschneidet sich mit Bild 2"},
      {"second entry inside the first", set32(two, 34, 38 + 1079), icon + "Bild 1 überschneidet sich mit Bild 2"},
      {"first entry inside the second", edit(two, [](Bytes& b) { Set32(b, 18, 1118 + 50); Set32(b, 14, 10); }),
       icon + "Bild 1 überschneidet sich mit Bild 2"},
      {"two empty entries at one offset", set32(set32(set32(two, 14, 0), 30, 0), 34, 38), icon + "Bild 1 überschneidet sich mit Bild 2"},
      // The first bitmap may run past its size only up to the second entry's data.
      {"bitmap running into the next entry", edit(two, [&](Bytes& b) { Set32(b, 14, 100); Set32(b, 34, 38 + 1000); Set32(b, 30, 1160); }),
       icon + "Bild 1 ist unvollständig (1080 Bytes nötig, 1000 vorhanden)"},
      {"data of 3 bytes at the end", set32(set32(one, 18, static_cast<std::uint32_t>(size1 - 3)), 14, 3), icon + "Bild 1 ist kürzer als sein Kopf"},
      {"header size 0", set32(one, header, 0), icon + "Bild 1 hat eine ungültige Kopfgröße (0 Bytes, 1080 vorhanden)"},
      {"header size 12 (OS/2)", set32(one, header, 12), icon + "Bild 1 hat eine ungültige Kopfgröße (12 Bytes, 1080 vorhanden)"},
      {"header size 39", set32(one, header, 39), icon + "Bild 1 hat eine ungültige Kopfgröße (39 Bytes, 1080 vorhanden)"},
      {"header larger than the data", set32(one, header, 1081), icon + "Bild 1 hat eine ungültige Kopfgröße (1081 Bytes, 1080 vorhanden)"},
      {"header size 2^32 - 1", set32(one, header, 0xFFFFFFFFu), icon + "Bild 1 hat eine ungültige Kopfgröße (4294967295 Bytes, 1080 vorhanden)"},
      {"width 0", set32(one, header + 4, 0), icon + "Bild 1 hat eine ungültige Größe (0 x 2)"},
      {"negative width", set32(one, header + 4, 0xFFFFFFFCu), icon + "Bild 1 hat eine ungültige Größe (-4 x 2)"},
      {"doubled height 1", set32(one, header + 8, 1), icon + "Bild 1 hat eine ungültige Größe (4 x 0)"},
      {"top-down rows", set32(one, header + 8, 0xFFFFFFFCu), icon + "Bild 1 hat eine ungültige Größe (4 x -2)"},
      {"65535 x 32767, beyond the pixel cap", set32(set32(one, header + 4, 65535), header + 8, 65535),
       icon + "Bild 1 hat eine ungültige Größe (65535 x 32767)"},
      {"2^31 - 1 wide", set32(one, header + 4, 0x7FFFFFFF), icon + "Bild 1 hat eine ungültige Größe (2147483647 x 2)"},
      {"just beyond the pixel cap", set32(set32(one, header + 4, 1u << 14), header + 8, (1u << 14) + 2),
       icon + "Bild 1 hat eine ungültige Größe (16384 x 8193)"},
      {"within the pixel cap, rows missing", set32(set32(one, header + 4, 1u << 14), header + 8, 1u << 14),
       icon + "Bild 1 ist unvollständig (150996008 Bytes nötig, 1080 vorhanden)"},
      {"height that needs more rows", set32(one, header + 8, 6), icon + "Bild 1 ist unvollständig (1088 Bytes nötig, 1080 vorhanden)"},
      {"16 bits", set16(one, header + 14, 16), icon + "Bild 1 hat ein nicht unterstütztes Format (16 Bit, Kompression 0)"},
      {"0 bits", set16(one, header + 14, 0), icon + "Bild 1 hat ein nicht unterstütztes Format (0 Bit, Kompression 0)"},
      {"run-length coded", set32(one, header + 16, 1), icon + "Bild 1 hat ein nicht unterstütztes Format (8 Bit, Kompression 1)"},
      {"bit fields", set32(set16(one, header + 14, 32), header + 16, 3), icon + "Bild 1 hat ein nicht unterstütztes Format (32 Bit, Kompression 3)"},
      {"257 colours at 8 bits", set32(one, header + 32, 257), icon + "Bild 1 nennt 257 Palettenfarben, höchstens 256 sind möglich"},
      {"3 colours at 1 bit", set32(set16(one, header + 14, 1), header + 32, 3), icon + "Bild 1 nennt 3 Palettenfarben, höchstens 2 sind möglich"},
      {"2^32 - 1 colours at 24 bits", set32(set16(one, header + 14, 24), header + 32, 0xFFFFFFFFu),
       icon + "Bild 1 nennt 4294967295 Palettenfarben, höchstens 256 sind möglich"},
      {"table of a 24-bit entry beyond the data", set32(set16(one, header + 14, 24), header + 32, 256),
       icon + "Bild 1 ist unvollständig (1096 Bytes nötig, 1080 vorhanden)"},
      {"mask cut by one byte", edit(one, [&](Bytes& b) { b.pop_back(); Set32(b, 14, 1079); }),
       icon + "Bild 1 ist unvollständig (1080 Bytes nötig, 1079 vorhanden)"},
      {"PNG signature alone", edit(png, [](Bytes& b) { b.resize(22 + 8); Set32(b, 14, 8); }), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
      {"PNG header cut", edit(png, [](Bytes& b) { Set32(b, 14, 28); }), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
      {"PNG without IHDR first", edit(png, [](Bytes& b) { b[22 + 12] = 'i'; }), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
      {"PNG header of wrong length", edit(png, [](Bytes& b) { b[22 + 11] = 12; }), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
      {"PNG width 0", set32(png, 22 + 16, 0), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
      {"PNG height 2^31", edit(png, [](Bytes& b) { b[22 + 20] = 0x80; }), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
      {"PNG colour type 5", edit(png, [](Bytes& b) { b[22 + 25] = 5; }), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
      {"PNG colour type 7", edit(png, [](Bytes& b) { b[22 + 25] = 7; }), icon + "Bild 1 ist ein PNG-Bild ohne gültigen Kopf"},
  };
  for (const Case& c : cases) EXPECT_EQ(RefusalOf(c.File), c.Message) << c.Name;
}

// Icons and cursors of other writers (tests/data/ico/README.md): what each directory
// lists, what each entry's data is, and the refusal of the ones a reader must refuse.
// Their pixels are compared with independent readers by icon_files.py.
TEST(IconFileReader, PublicFiles) {
  // One size serves two checks, the directory's and the one in the picture's own header, so only
  // files where both agree can be listed. Bits is compared with the picture's header alone.
  struct Image {
    std::int32_t Width, Height;
    TIconEntryFormat Format;
    std::uint16_t Bits;
  };
  struct Case {
    const char* File;
    TIconFileType Type;
    std::vector<Image> Images;
    std::string Message;  // when refused
  };
  const Case cases[] = {
      {"pillow/hopper.ico", itIcon, {{16, 16, efBitmap, 8}}, ""},
      {"pillow/black_and_white.ico", itIcon, {{16, 16, efBitmap, 1}}, ""},
      {"pillow/hopper_mask.ico", itIcon, {{16, 16, efBitmap, 1}}, ""},
      {"pillow/hopper_draw.ico", itIcon, {{16, 16, efPng, 32}}, ""},
      {"pillow/pillow.ico", itIcon,
       {{256, 256, efPng, 32}, {48, 48, efBitmap, 32}, {32, 32, efBitmap, 32}, {24, 24, efBitmap, 32}, {16, 16, efBitmap, 32}}, ""},
      {"pillow/deerstalker.cur", itCursor, {{32, 32, efBitmap, 32}}, ""},
      {"pillow/mask_1.cur", itCursor, {{1, 4, efBitmap, 1}}, ""},
      {"pillow/decompression_bomb.ico", itIcon, {}, "Ungültige Symboldatei: Bild 1 hat eine ungültige Größe (65535 x 32767)"},
      {"pillow/no_cursors.cur", itCursor, {}, "Ungültige Cursordatei: sie enthält kein Bild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const Bytes file = ReadAll((fs::path(MORVANE_CORPUS_DIR) / "ico" / c.File).string());
    // An empty buffer would itself be refused as not being an icon file, so it is caught first to
    // keep missing data apart from a wrong verdict.
    ASSERT_FALSE(file.empty()) << "test data missing";
    // RefusalOf also decodes every bitmap entry, so an empty message means that the rows of each
    // are complete, not just that the directory is sound.
    EXPECT_EQ(RefusalOf(file), c.Message);
    // Refused files list no pictures, and using a reader on them here could throw outside
    // RefusalOf.
    if (!c.Message.empty()) continue;
    const TIconFileReader reader(file);
    EXPECT_EQ(reader.Type(), c.Type);
    ASSERT_EQ(reader.Count(), c.Images.size());
    for (std::size_t k = 0; k < c.Images.size(); ++k) {
      const TIconEntry& e = reader.Entry(k);
      EXPECT_EQ(e.Width, c.Images[k].Width) << k;
      EXPECT_EQ(e.Height, c.Images[k].Height) << k;
      EXPECT_EQ(e.ImageWidth, c.Images[k].Width) << k;
      EXPECT_EQ(e.ImageHeight, c.Images[k].Height) << k;
      EXPECT_EQ(e.Format, c.Images[k].Format) << k;
      EXPECT_EQ(e.ImageBitCount, c.Images[k].Bits) << k;
    }
  }
  // The 1 x 4 cursor whose directory gives 8 bytes for its 80: black and white opaque
  // above, the two lower rows masked.
  const Bytes mask1 = ReadAll((fs::path(MORVANE_CORPUS_DIR) / "ico/pillow/mask_1.cur").string());
  // The 80 bytes are a header of 40, two colours of 4, then four colour rows and four mask rows of
  // 4 bytes each. The reader has to go past the 8 bytes the directory gives to reach the pixels.
  const TIconFileReader cursor(mask1);
  EXPECT_EQ(cursor.Entry(0).BytesInRes, 8u);
  EXPECT_EQ(cursor.DecodeBitmap(0).Pixels, (std::vector<std::uint32_t>{0xFF000000u, 0xFFFFFFFFu, 0, 0}));
}
