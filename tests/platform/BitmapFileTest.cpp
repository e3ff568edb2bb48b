/*
 * Checks how bitmaps are read from and written to Windows bitmap files. Small files are built in
 * memory by MakeBmp and passed to Load, or to LoadError, which turns the outcome into a string
 * that can be compared with an expected message. Saved bitmaps are loaded again and compared byte
 * by byte. BMP Suite files come from disk, and the good ones are compared with PNG renderings
 * decoded by libpng, so their expected colours do not depend on the bitmap reader.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ByteWriter.h"
#include "Exceptions.h"
#include "Fixtures.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

const fs::path kBmpSuite = test::FixturePath("bmp/bmpsuite");

// A Windows bitmap file with an info header (40 bytes, or 12 for core), optional masks,
// palette (B, G, R, 0) and the given pixel data.
std::vector<std::uint8_t> MakeBmp(std::int32_t w, std::int32_t h, unsigned bpp, std::uint32_t compression,
                                  const std::vector<std::uint32_t>& palette, const std::vector<std::uint8_t>& pixels,
                                  const std::vector<std::uint32_t>& masks = {}) {
  std::vector<std::uint8_t> f;
  // The pixel data follows the 14-byte file header, the 40-byte info header, the masks and the
  // palette. With four palette entries and no masks that is 54 + 16 = 70.
  const std::uint32_t off = 14 + 40 + 4 * static_cast<std::uint32_t>(masks.size() + palette.size());
  f.push_back('B');
  f.push_back('M');
  test::PutLE32(f, off + static_cast<std::uint32_t>(pixels.size()));
  test::PutLE32(f, 0);
  test::PutLE32(f, off);
  test::PutLE32(f, 40);
  test::PutLE32(f, static_cast<std::uint32_t>(w));
  // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF and marks
  // a top-down picture.
  test::PutLE32(f, static_cast<std::uint32_t>(h));
  test::PutLE16(f, 1);
  test::PutLE16(f, bpp);
  test::PutLE32(f, compression);
  test::PutLE32(f, static_cast<std::uint32_t>(pixels.size()));
  test::PutLE32(f, 0);
  test::PutLE32(f, 0);
  // The number of palette entries is stored, so a palette may be shorter than the bit count
  // allows, such as four entries at 8 bits.
  test::PutLE32(f, static_cast<std::uint32_t>(palette.size()));
  test::PutLE32(f, 0);
  // Bit-field masks stand directly after the 40-byte header, before the palette.
  for (auto m : masks) test::PutLE32(f, m);
  for (auto c : palette) test::PutLE32(f, c);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

void Load(TBitmap& b, const std::vector<std::uint8_t>& bytes) {
  TReadOnlyMemoryStream s(bytes.data(), bytes.size());
  b.LoadFromStream(s);
}

// Returns the message of the failed load, or "(loaded)", which matches none of the expected
// messages. Exceptions not derived from Exception pass through and fail the calling test.
std::string LoadError(const std::vector<std::uint8_t>& bytes) {
  TBitmap b;
  try {
    Load(b, bytes);
  } catch (const Exception& e) {
    return e.what();
  }
  return "(loaded)";
}

// Reference pixels of a PNG through libpng, as RGBA.
bool ReadPng(const fs::path& path, std::int32_t& w, std::int32_t& h, std::vector<std::uint8_t>& rgba) {
  png_image image{};
  // libpng's simplified reader checks the version field, so it is set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The output format is chosen between the two read calls, and before the buffer is sized,
  // because PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without gaps, top row first, which is the order in which the
  // comparison indexes them. This call also releases what the first one allocated, whether it
  // succeeds or not.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
  w = static_cast<std::int32_t>(image.width);
  h = static_cast<std::int32_t>(image.height);
  return true;
}

}  // namespace

TEST(BitmapFile, HandMadeFilesDecode) {
  {  // 1 bit, bottom-up: the first stored row is the bottom one
    TBitmap b;
    // Palette values are written low byte first, so 0xFF0000 becomes the bytes 0, 0, 255, 0: blue,
    // green, red, reserved, which is red. 0x40 is 010 in its top three bits, the bottom row:
    // black, red, black. 0xA0 is 101, the top row.
    Load(b, MakeBmp(3, 2, 1, 0, {0x000000, 0xFF0000}, {0x40, 0, 0, 0, 0xA0, 0, 0, 0}));
    EXPECT_EQ(b.PixelFormat(), pf1bit);
    EXPECT_EQ(b.Pixel(0, 1), clBlack);
    EXPECT_EQ(b.Pixel(1, 1), RGBColor(255, 0, 0));
    EXPECT_EQ(b.Pixel(0, 0), RGBColor(255, 0, 0));
    EXPECT_EQ(b.Pixel(2, 0), RGBColor(255, 0, 0));
  }
  {  // 24 bits, top-down
    TBitmap b;
    // One 24-bit pixel takes 3 bytes and one of padding. The bytes 1, 2, 3 are blue, green, red.
    Load(b, MakeBmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    EXPECT_EQ(b.Pixel(0, 0), RGBColor(3, 2, 1));
    EXPECT_EQ(b.Pixel(0, 1), RGBColor(6, 5, 4));
  }
  {  // 16 bits 5-6-5 bit fields
    TBitmap b;
    // The bytes 00 F8 are the value 0xF800: all five red bits set, which must widen to 255 and not
    // to 248.
    Load(b, MakeBmp(1, 1, 16, 3, {}, {0x00, 0xF8, 0, 0}, {0xF800, 0x07E0, 0x001F}));
    EXPECT_EQ(b.PixelFormat(), pf16bit);
    EXPECT_EQ(b.Pixel(0, 0), RGBColor(255, 0, 0));
  }
  {  // 16 bits, uncommon fields: unpacked to 32 bits
    TBitmap b;
    // The value 0x00F0 fills the four-bit blue field, so blue reads 255.
    Load(b, MakeBmp(1, 1, 16, 3, {}, {0xF0, 0x00, 0, 0}, {0xF000, 0x0F00, 0x00F0}));
    EXPECT_EQ(b.PixelFormat(), pf32bit);
    EXPECT_EQ(b.Pixel(0, 0), RGBColor(0, 0, 255));
  }
  {  // RLE8: run, delta, absolute run, end of line, end of bitmap
    TBitmap b;
    // The pairs read: 2 pixels of index 1; 0, 2 moves by 1 and 0, from x = 2 to x = 3; 0, 3
    // announces three literal indexes, followed by a zero that pads them to an even count; 0, 0
    // ends the line and 0, 1 the bitmap.
    Load(b, MakeBmp(4, 3, 8, 1, {0x000000, 0x0000FF, 0x00FF00, 0xFF0000},
                    {2, 1, 0, 2, 1, 0, 0, 3, 3, 2, 3, 0, 0, 0, 0, 1}));
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.Pixel(0, 2), RGBColor(0, 0, 255));  // bottom row: two of index 1
    EXPECT_EQ(b.Pixel(1, 2), RGBColor(0, 0, 255));
    EXPECT_EQ(b.Pixel(2, 2), clBlack);              // skipped by the delta: index 0
    EXPECT_EQ(b.Pixel(3, 2), RGBColor(255, 0, 0));  // absolute run 3,2,3 from x = 3, clipped at the edge
    // The data does not reach this pixel or the next one checked; they read as index 0.
    EXPECT_EQ(b.Pixel(3, 1), clBlack);
    EXPECT_EQ(b.Pixel(0, 0), clBlack);
  }
  {  // RLE4: alternating nibbles
    TBitmap b;
    // A run of 4 with 0x12 gives the indexes 1, 2, 1, 2, then 0, 1 ends the bitmap.
    Load(b, MakeBmp(4, 1, 4, 2, {0x000000, 0xFFFFFF, 0xFF0000}, {4, 0x12, 0, 1}));
    EXPECT_EQ(b.PixelFormat(), pf4bit);
    EXPECT_EQ(b.Pixel(0, 0), clWhite);
    EXPECT_EQ(b.Pixel(1, 0), RGBColor(255, 0, 0));
    EXPECT_EQ(b.Pixel(2, 0), clWhite);
  }
}

TEST(BitmapFile, BadFilesFailWithTheirMessage) {
  // Two 24-bit pixels are 6 bytes, padded to 8, so two rows need 16.
  const auto good = MakeBmp(2, 2, 24, 0, {}, std::vector<std::uint8_t>(16, 0));
  struct Case { const char* name; std::vector<std::uint8_t> bytes; const char* message; };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "Stream-Lesefehler"});
  cases.push_back({"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "Stream-Lesefehler"});
  cases.push_back({"pixels cut", std::vector<std::uint8_t>(good.begin(), good.end() - 5), "Stream-Lesefehler"});
  auto notBm = good;
  notBm[1] = 'A';
  cases.push_back({"not BM", notBm, "Bitmap ist ungültig"});
  auto badHeader = good;
  // Byte 14 is the low byte of the info header's size, 40 in the good file.
  badHeader[14] = 41;
  cases.push_back({"header size 41", badHeader, "Bitmap ist ungültig"});
  cases.push_back({"bit count 3", MakeBmp(2, 2, 3, 0, {}, std::vector<std::uint8_t>(16, 0)), "Bitmap ist ungültig"});
  cases.push_back({"width 0", MakeBmp(0, 2, 24, 0, {}, {}), "Bitmap ist ungültig"});
  cases.push_back({"RLE8 at 4 bits", MakeBmp(2, 2, 4, 1, {0}, {0, 1}), "Bitmap ist ungültig"});
  cases.push_back({"RLE top-down", MakeBmp(2, -2, 8, 1, {0}, {0, 1}), "Bitmap ist ungültig"});
  cases.push_back({"JPEG inside", MakeBmp(2, 2, 24, 4, {}, std::vector<std::uint8_t>(16, 0)), "Bitmap ist ungültig"});
  // The header asks for 300000 * 100000 = 30 billion bytes; the expected message is the one for
  // missing data, not the one for a bad size.
  cases.push_back({"huge, no data", MakeBmp(100000, 100000, 24, 0, {}, {}), "Stream-Lesefehler"});
  // Run-length data may be far shorter than the picture it describes, so its length cannot rule
  // these dimensions out; the size itself is refused.
  cases.push_back({"huge RLE", MakeBmp(0x7FFFFFFF, 0x7FFF, 8, 1, {0}, {0, 1}), "Ungültige Bildgröße"});
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.bytes), c.message) << c.name;
}

TEST(BitmapFile, SaveAndLoadRoundTrip) {
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    TBitmap a;
    a.SetPixelFormat(f);
    // Five pixels do not fill whole bytes at 1 and 4 bits, and leave padding in the row at 24 bits
    // (15 of 16 bytes).
    a.SetSize(5, 3);
    a.SetPixel(1, 0, RGBColor(255, 0, 0));
    a.SetPixel(4, 2, clBlack);
    TMemoryStream s;
    a.SaveToStream(s);
    s.SetPosition(0);
    TBitmap b;
    b.LoadFromStream(s);
    EXPECT_EQ(b.PixelFormat(), f);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.Palette(), a.Palette());
    // Whole rows are compared, padding included.
    for (std::int32_t y = 0; y < 3; ++y)
      EXPECT_EQ(0, std::memcmp(a.ConstScanLine(y), b.ConstScanLine(y), a.RowBytes())) << int(f) << " row " << y;
  }
}

TEST(BitmapFile, EmptyBitmapSavesZeroSize) {
  TBitmap a;
  TMemoryStream s;
  a.SaveToStream(s);
  const auto& d = s.Data();
  // The two headers alone, 14 + 40 bytes, with no palette and no pixels.
  ASSERT_EQ(d.size(), 54u);
  EXPECT_EQ(d[18] | d[19] | d[20] | d[21], 0);  // width
  EXPECT_EQ(d[22] | d[23] | d[24] | d[25], 0);  // height
  EXPECT_EQ(d[28], 32);                         // display format: 32 bits
}

// The good files of BMP Suite load; those with a reference rendering match it.
TEST(BitmapFile, SuiteGoodFilesMatchReferences) {
  ASSERT_TRUE(fs::exists(kBmpSuite / "g")) << "test data missing";
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(kBmpSuite / "g")) {
    const std::string name = entry.path().stem().string();
    TBitmap b;
    ASSERT_NO_THROW(b.LoadFromFile(entry.path().string())) << name;
    EXPECT_FALSE(b.Empty()) << name;
    const fs::path ref = kBmpSuite / "html" / (name + ".png");
    std::int32_t w, h;
    std::vector<std::uint8_t> rgba;
    // Files without a readable reference are still required to load, but are not compared. w and h
    // have values only once ReadPng has succeeded.
    if (!fs::exists(ref) || !ReadPng(ref, w, h, rgba)) continue;
    ASSERT_EQ(w, b.Width()) << name;
    ASSERT_EQ(h, b.Height()) << name;
    // Widening 5 or 6 bits to 8 may round differently in the two decoders: a 5-bit 3 is 24.7 on
    // the 255 scale, which can come out as 24 or 25.
    const int tolerance = (b.PixelFormat() == pf15bit || b.PixelFormat() == pf16bit) ? 1 : 0;
    // Differences are counted per file, so a bad file gives one failure instead of one per pixel.
    int bad = 0;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        const TColor c = b.Pixel(x, y);
        if (std::abs(GetRValue(c) - p[0]) > tolerance || std::abs(GetGValue(c) - p[1]) > tolerance ||
            std::abs(GetBValue(c) - p[2]) > tolerance)
          ++bad;
      }
    EXPECT_EQ(bad, 0) << name;
    ++compared;
  }
  // Missing references are skipped silently above, so this keeps the test from passing with next
  // to nothing compared.
  EXPECT_GT(compared, 5);
}

// Questionable and bad files load or fail with a clean error; none may crash.
TEST(BitmapFile, SuiteOtherFilesNeverCrash) {
  ASSERT_TRUE(fs::exists(kBmpSuite / "b")) << "test data missing";
  for (const char* dir : {"q", "b", "x"}) {
    for (const auto& entry : fs::directory_iterator(kBmpSuite / dir)) {
      if (entry.path().extension() != ".bmp") continue;
      TBitmap b;
      // Loading and raising an Exception with a message are both accepted. An exception of another
      // kind escapes and fails the test.
      try {
        b.LoadFromFile(entry.path().string());
      } catch (const Exception& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
      }
    }
  }
  TBitmap b;
  // For these two the kind of error is fixed as well: a header that makes no sense is an invalid
  // graphic, data that ends early is a read error.
  EXPECT_THROW(b.LoadFromFile((kBmpSuite / "b" / "badbitcount.bmp").string()), EInvalidGraphic);
  EXPECT_THROW(b.LoadFromFile((kBmpSuite / "b" / "shortfile.bmp").string()), EReadError);
}

TEST(BitmapFile, MissingFileRaisesOpenError) {
  TBitmap b;
  try {
    b.LoadFromFile("/nonexistent/dir/x.bmp");
    FAIL();
  } catch (const EFOpenError& e) {
    // The message ends with the system's text for the error, here that of a missing path.
    EXPECT_EQ(std::string(e.what()), "Datei /nonexistent/dir/x.bmp kann nicht geöffnet werden. No such file or directory");
  }
}
