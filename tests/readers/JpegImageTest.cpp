// The JPEG picture: header-only loading, errors, four-component pictures, settings and the
// converter's JPEG loader.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <filesystem>

#include <jerror.h>

#include "JpegImage.h"
#include "JpegTestSupport.h"
#include "PkToIconConverter.h"
#include "TempDir.h"

using namespace morvane;
using namespace morvane::jpegtest;

namespace {

// The stream ends with this call, while the tests decode afterwards. The picture therefore has to
// keep what it needs from the stream on its own.
void LoadBytes(TJPEGImage& jpeg, std::vector<std::uint8_t> data) {
  TMemoryStream stream(std::move(data));
  jpeg.LoadFromStream(stream);
}

// libjpeg's message code of the EJPEG that f raises, or -1 when it raises none.
template <typename F>
int JpegErrorOf(F&& f) {
  // Catches EJPEG alone: another exception, such as the EOutOfResources for an oversized bitmap,
  // goes on to the test and fails it. The message is checked on the way, so each use also tests
  // its text.
  try {
    f();
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.Message(), "JPEG-Fehler #" + std::to_string(e.Code()));
    return e.Code();
  }
  return -1;
}

// The offset of the first start-of-frame marker's height field.
std::size_t FrameSizeOffset(const std::vector<std::uint8_t>& d) {
  // Starts behind the two bytes of the start-of-image marker. From the frame marker, two bytes of
  // marker, two of length and one of precision lead to the height, hence i + 5. The loop bound
  // keeps the four size bytes inside the data. C0 is a baseline frame, C2 a progressive one.
  for (std::size_t i = 2; i + 9 < d.size(); ++i)
    if (d[i] == 0xFF && (d[i + 1] == 0xC0 || d[i + 1] == 0xC2)) return i + 5;
  return 0;
}

// Rewrites the size in the header and leaves the scan data as it was encoded. The data needs a
// baseline or progressive frame header. Height comes before width, high byte first: 30000 is
// written as 0x75, 0x30.
std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> d, unsigned w, unsigned h) {
  const std::size_t at = FrameSizeOffset(d);
  d[at] = static_cast<std::uint8_t>(h >> 8);
  d[at + 1] = static_cast<std::uint8_t>(h);
  d[at + 2] = static_cast<std::uint8_t>(w >> 8);
  d[at + 3] = static_cast<std::uint8_t>(w);
  return d;
}

TEST(JpegImage, ErrorCarriesLibjpegCodeAndDerivesFromInvalidGraphic) {
  // The codes of libjpeg62-turbo that users see for the commonest bad files.
  EXPECT_EQ(JERR_NO_SOI, 53);
  EXPECT_EQ(JERR_INPUT_EMPTY, 42);
  EXPECT_EQ(JERR_NO_IMAGE, 51);
  const EJPEG e(53);
  EXPECT_EQ(std::string(e.what()), "JPEG-Fehler #53");
  // This line compiles only while EJPEG derives publicly from EInvalidGraphic. The cast then shows
  // that a handler which catches the base can still tell a JPEG error apart.
  const EInvalidGraphic* base = &e;
  EXPECT_NE(dynamic_cast<const EJPEG*>(base), nullptr);
}

// JpegAgainstDjpeg chooses djpeg's options to suit these defaults, so a change here needs new
// options there.
TEST(JpegImage, DefaultsFollowTheDisplay) {
  EXPECT_EQ(JPEGDefaultPixelFormat(), jf24Bit);  // 32 bits per pixel
  TJPEGImage jpeg;
  EXPECT_EQ(jpeg.PixelFormat(), jf24Bit);
  EXPECT_EQ(jpeg.Scale(), jsFullSize);
  EXPECT_TRUE(jpeg.Smoothing());
  EXPECT_FALSE(jpeg.GrayscaleOutput());
  EXPECT_EQ(jpeg.Performance(), jpBestQuality);
  EXPECT_TRUE(jpeg.Empty());
}

struct THeaderCase {
  const char* name;
  TFixture fixture;
  bool gray, progressive;
};

TEST(JpegImage, LoadNotesTheHeader) {
  TFixture gray;
  gray.input = JCS_GRAYSCALE;
  gray.components = 1;
  gray.width = 17;
  gray.height = 1;
  TFixture progressive;
  progressive.progressive = true;
  progressive.width = 300;
  progressive.height = 20;
  // Copied after the size was set, so this picture is 17 x 1 as well.
  TFixture progressiveGray = gray;
  progressiveGray.progressive = true;
  TFixture cmyk;
  cmyk.input = JCS_CMYK;
  cmyk.components = 4;
  const THeaderCase cases[] = {{"baseline colour", {}, false, false},
                               {"grayscale one row", gray, true, false},
                               {"progressive", progressive, false, true},
                               {"progressive gray", progressiveGray, true, true},
                               {"cmyk", cmyk, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJPEGImage jpeg;
    LoadBytes(jpeg, MakeJpeg(c.fixture));
    EXPECT_EQ(jpeg.Width(), c.fixture.width);
    EXPECT_EQ(jpeg.Height(), c.fixture.height);
    EXPECT_EQ(jpeg.Grayscale(), c.gray);
    EXPECT_EQ(jpeg.ProgressiveEncoding(), c.progressive);
    EXPECT_FALSE(jpeg.Empty());
  }
}

TEST(JpegImage, LoadReadsFromTheStreamPosition) {
  // Three bytes that cannot start a JPEG: reading from the beginning of the stream would fail with
  // JERR_NO_SOI.
  std::vector<std::uint8_t> data = {1, 2, 3};
  const auto jpegData = MakeJpeg({});
  data.insert(data.end(), jpegData.begin(), jpegData.end());
  TMemoryStream stream(data);
  stream.SetPosition(3);
  TJPEGImage jpeg;
  jpeg.LoadFromStream(stream);
  EXPECT_EQ(jpeg.Width(), 64);
  // Decoding happens after the load, so this shows that it too finds the picture behind the
  // leading bytes.
  EXPECT_EQ(jpeg.Bitmap().Height(), 48);
}

// Loading reads the header only: a picture too big for a bitmap loads, and fails when it
// is decoded, before libjpeg allocates anything for it.
TEST(JpegImage, PictureTooBigFailsAtDecodeOnly) {
  TFixture f;
  f.input = JCS_GRAYSCALE;
  f.components = 1;
  TJPEGImage jpeg;
  LoadBytes(jpeg, WithFrameSize(MakeJpeg(f), 30000, 30000));
  EXPECT_EQ(jpeg.Width(), 30000);
  EXPECT_EQ(jpeg.Height(), 30000);
  TBitmap target;
  // An unusual size, so that the checks at the end can tell an untouched target from one that was
  // emptied or resized.
  target.SetSize(3, 2);
  try {
    jpeg.AssignTo(target);
    FAIL() << "no error";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), "Ungültige Bildgröße");
  }
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(target.Height(), 2);
}

// libjpeg's whole-image buffers are capped too: a four-component progressive picture
// whose bitmap would fit (11585 x 11585 is within the pixel cap), but whose coefficients
// would not, fails before they are made.
TEST(JpegImage, CoefficientBuffersBeyondTheCapFail) {
  TFixture f;
  f.input = JCS_CMYK;
  f.components = 4;
  f.fullChroma = true;
  f.progressive = true;
  TJPEGImage jpeg;
  // 11585 x 11585 is 134,212,225 pixels, just under 2^27. A 24-bit bitmap takes about 403 million
  // bytes, but a progressive decode holds the coefficients of the whole picture: four components
  // of two bytes each, about 1,074 million bytes.
  LoadBytes(jpeg, WithFrameSize(MakeJpeg(f), 11585, 11585));
  // Loading has succeeded by now; it is the call to Bitmap() that starts the decode and meets the
  // cap. libjpeg reports this code when its memory limit is reached and it has no temporary file
  // to turn to.
  EXPECT_EQ(JpegErrorOf([&] { (void)jpeg.Bitmap(); }), JERR_NO_BACKING_STORE);
}

// A file and the stage at which it must fail. decodeCode is looked at only when loadCode is -1,
// because a picture that did not load is not decoded.
struct TBadCase {
  const char* name;
  std::vector<std::uint8_t> data;
  int loadCode;    // -1: loads
  int decodeCode;  // -1: decodes
};

TEST(JpegImage, BadFilesFailWithLibjpegsCode) {
  const auto good = MakeJpeg({});
  const std::size_t sof = FrameSizeOffset(good);
  // sof is the offset of the height field, so sof + 3 ends after the first width byte. sof + 12
  // ends seven bytes into the nine that describe three components; the two bytes of an inserted
  // end-of-image marker complete them, so the frame header passes and the missing scan is what
  // gets reported.
  auto part = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  auto withComponents = [](int n) {
    TFixture f;
    // JCS_UNKNOWN lets the encoder store a component count that has no colour space. The file is
    // well formed, but there is no conversion from two components to an output colour.
    f.input = JCS_UNKNOWN;
    f.components = n;
    return MakeJpeg(f);
  };
  std::vector<std::uint8_t> garbage = {0xFF, 0xD8};
  // A fixed sequence, so failures repeat. It contains no 0xFF, which i * 37 + 11 first reaches at
  // i = 228 (8447 = 32 * 256 + 255), so no marker follows the start of image.
  for (int i = 0; i < 200; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  // Empty input is the odd one out: it loads without an error and fails when the picture is
  // decoded.
  const TBadCase cases[] = {
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, JERR_NO_SOI, -1},
      {"empty", {}, -1, JERR_INPUT_EMPTY},
      {"start of image only", {0xFF, 0xD8}, JERR_NO_IMAGE, -1},
      {"header cut inside the frame header", part(sof + 3), JERR_BAD_LENGTH, -1},
      {"header cut before the scan", part(sof + 12), JERR_SOF_NO_SOS, -1},
      {"garbage after the start of image", garbage, JERR_NO_IMAGE, -1},
      {"height 0", WithFrameSize(good, 64, 0), JERR_EMPTY_IMAGE, -1},
      {"width beyond libjpeg's limit", WithFrameSize(good, 65535, 8), JERR_IMAGE_TOO_BIG, -1},
      {"two components", withComponents(2), JERR_CONVERSION_NOTIMPL, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJPEGImage jpeg;
    EXPECT_EQ(JpegErrorOf([&] { LoadBytes(jpeg, c.data); }), c.loadCode);
    if (c.loadCode == -1) {
      EXPECT_EQ(JpegErrorOf([&] { (void)jpeg.Bitmap(); }), c.decodeCode);
    }
  }
}

// Every cut of a small file fails cleanly or decodes; none crashes.
TEST(JpegImage, EveryTruncationFailsCleanlyOrDecodes) {
  for (const bool progressive : {false, true}) {
    TFixture f;
    // Small, because each byte of the file costs a whole load and decode, and not a multiple of 8,
    // so that the blocks at the right and bottom edges are partly used.
    f.width = 21;
    f.height = 13;
    f.progressive = progressive;
    const auto data = MakeJpeg(f);
    for (std::size_t n = 0; n < data.size(); ++n) {
      TJPEGImage jpeg;
      try {
        LoadBytes(jpeg, std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)));
        // A cut behind the header may still decode, and then the bitmap must have the full size
        // the header gives, not the size of the part that was present. Exceptions other than EJPEG
        // are not accepted.
        const TBitmap& b = jpeg.Bitmap();
        EXPECT_EQ(b.Width(), 21);
        EXPECT_EQ(b.Height(), 13);
      } catch (const EJPEG&) {
      }
    }
  }
}

TEST(JpegImage, PublicFilesThatMustFail) {
  const std::filesystem::path dir = test::FixturePath("jpeg");
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "test data missing";
  struct TExpect {
    const char* file;
    int loadCode, decodeCode;
  };
  const TExpect cases[] = {
      {"libjpeg-turbo/testorig12.jpg", JERR_BAD_PRECISION, -1},
      {"libjpeg-turbo/monkey12.jpg", JERR_BAD_PRECISION, -1},
      {"jpeg-decoder/crashtest/empty.jpg", -1, JERR_INPUT_EMPTY},
      {"jpeg-decoder/crashtest/missing-sof.jpg", JERR_NO_IMAGE, -1},
      {"jpeg-decoder/crashtest/missing-sos.jpg", JERR_SOF_NO_SOS, -1},
      {"jpeg-decoder/crashtest/null_height.jpg", JERR_EMPTY_IMAGE, -1},
      {"jpeg-decoder/crashtest/invalid-dimensions.jpg", JERR_EMPTY_IMAGE, -1},
      {"jpeg-decoder/crashtest/max_size.jpg", JERR_IMAGE_TOO_BIG, -1},
      {"jpeg-decoder/crashtest/missing-frame-image-1410.jpg", JERR_NO_IMAGE, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TJPEGImage jpeg;
    EXPECT_EQ(JpegErrorOf([&] { jpeg.LoadFromFile((dir / c.file).string()); }), c.loadCode);
    if (c.loadCode == -1) {
      EXPECT_EQ(JpegErrorOf([&] { (void)jpeg.Bitmap(); }), c.decodeCode);
    }
  }
}

TEST(JpegImage, ChangingASettingDecodesAnew) {
  TJPEGImage jpeg;
  LoadBytes(jpeg, MakeJpeg({}));
  // Decodes once before any setting changes; a bitmap kept from this call would show up in the
  // checks below.
  EXPECT_EQ(jpeg.Bitmap().PixelFormat(), pf24bit);
  jpeg.SetPixelFormat(jf8Bit);
  EXPECT_EQ(jpeg.Bitmap().PixelFormat(), pf8bit);
  jpeg.SetScale(jsQuarter);
  // The fixture's 64 x 48 divided by four. The 8-bit format set before stays in force.
  EXPECT_EQ(jpeg.Bitmap().Width(), 16);
  EXPECT_EQ(jpeg.Bitmap().Height(), 12);
}

// Four-component pictures as RGB -------------------------------------------------------

std::vector<std::uint8_t> MakeCmykFromInks(bool adobe, const std::function<std::array<int, 4>(int, int)>& inks) {
  // Plain inks (255 = full ink); Adobe's files store them inverted.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // Must be set before jpeg_create_compress, which already reports errors through it. The standard
  // handler ends the process on an error, so a failed encode stops the whole test program.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as needed.
  // out and size are final only after jpeg_finish_compress, and the buffer is the caller's to
  // free.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = 40;
  cinfo.image_height = 32;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // Reads in_color_space, so that has to be set first. It also resets the other parameters and
  // turns the Adobe marker on for CMYK, so the quality and the marker must be set after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(40 * 4);
  while (cinfo.next_scanline < 32) {
    for (int x = 0; x < 40; ++x) {
      const auto ink = inks(x, static_cast<int>(cinfo.next_scanline));
      // Full cyan, 255, is stored as 0 in the Adobe form and as 255 in the plain one. A reader can
      // tell the two apart by the marker alone.
      for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<std::uint8_t>(adobe ? 255 - ink[c] : ink[c]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> result(out, out + size);
  std::free(out);
  return result;
}

// Inks by quarter of the picture: cyan, magenta + yellow (red), black at half, none.
std::array<int, 4> QuarterInks(int x, int y) {
  // The colours meet at x = 20, inside the blocks that cover 16 to 23. The test samples at x = 4
  // and 36, in blocks of a single colour, so the blur at that edge does not reach them.
  if (y < 16) return x < 20 ? std::array<int, 4>{255, 0, 0, 0} : std::array<int, 4>{0, 255, 255, 0};
  return x < 20 ? std::array<int, 4>{0, 0, 0, 128} : std::array<int, 4>{0, 0, 0, 0};
}

TEST(JpegImageCmyk, PlainAndAdobeInvertedInksGiveTheSameColours) {
  for (const bool adobe : {false, true}) {
    SCOPED_TRACE(adobe ? "Adobe, inverted" : "plain");
    TJPEGImage jpeg;
    LoadBytes(jpeg, MakeCmykFromInks(adobe, QuarterInks));
    const TBitmap& b = jpeg.Bitmap();
    ASSERT_EQ(b.PixelFormat(), pf24bit);
    // A tolerance of 3 absorbs the loss of a JPEG at quality 100. Half black is expected at 127
    // because ink 128 leaves 255 - 128 of the light.
    auto near = [&](int x, int y, int r, int g, int bl) {
      const TColor c = b.Pixel(x, y);
      EXPECT_NEAR(GetRValue(c), r, 3) << x << "," << y;
      EXPECT_NEAR(GetGValue(c), g, 3) << x << "," << y;
      EXPECT_NEAR(GetBValue(c), bl, 3) << x << "," << y;
    };
    near(4, 4, 0, 255, 255);      // cyan
    near(36, 4, 255, 0, 0);       // red
    near(4, 28, 127, 127, 127);   // half black
    near(36, 28, 255, 255, 255);  // no ink
  }
}

// In the 8-bit format a four-component picture becomes RGB first and is then dithered to
// a palette of RGB colours: every 8 x 8 block keeps its mean colour.
TEST(JpegImageCmyk, EightBitQuantizesTheRgbPicture) {
  for (const J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
    TFixture f;
    f.input = JCS_CMYK;
    f.components = 4;
    f.stored = stored;
    f.width = 64;
    f.height = 64;
    const auto data = MakeJpeg(f);
    // Both pictures come from the same bytes, so the difference between them is due to the
    // quantizing and not to the encoder.
    TJPEGImage full, quantized;
    LoadBytes(full, data);
    LoadBytes(quantized, data);
    quantized.SetPixelFormat(jf8Bit);
    const TBitmap& a = full.Bitmap();
    const TBitmap& q = quantized.Bitmap();
    ASSERT_EQ(q.PixelFormat(), pf8bit);
    // 216 is 6 x 6 x 6: six levels for each channel, 51 apart, from 0 to 255.
    ASSERT_EQ(q.Palette().size(), 216u);
    for (const auto& e : q.Palette()) {
      EXPECT_EQ(e.peRed % 51, 0);
      EXPECT_EQ(e.peFlags, 0);
    }
    for (int by = 0; by < 64; by += 8)
      for (int bx = 0; bx < 64; bx += 8) {
        // Index 0 sums the full-colour picture and index 1 the dithered one. Single pixels may
        // differ widely, as dithering spreads the error over their neighbours; only the mean over
        // the 64 pixels of a block has to agree, within 10 levels.
        double sum[2][3] = {};
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            const TColor ca = a.Pixel(x, y), cq = q.Pixel(x, y);
            sum[0][0] += GetRValue(ca), sum[0][1] += GetGValue(ca), sum[0][2] += GetBValue(ca);
            sum[1][0] += GetRValue(cq), sum[1][1] += GetGValue(cq), sum[1][2] += GetBValue(cq);
          }
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[1][c] / 64, sum[0][c] / 64, 10) << bx << "," << by;
      }
  }
}

// The converter --------------------------------------------------------------------------

class JpegConverter : public testing::Test {
protected:
  // Declared before dir, which is initialized from it; members are initialized in the order of
  // their declaration.
  const test::TTempDir temp{"morvane-jpegconv"};
  const std::string dir = temp.Path().string();
};

TEST_F(JpegConverter, JpegBecomesThePictureBitmap) {
  const std::string file = dir + "/photo.jpg";
  TFixture f;
  f.width = 50;
  f.height = 30;
  test::WriteFile(file, MakeJpeg(f));
  TPic2Icon converter(file);
  TBitmap* picture = converter.GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(converter.Kind(), picJpeg);
  EXPECT_EQ(picture->PixelFormat(), pf24bit);
  EXPECT_EQ(picture->Width(), 50);
  EXPECT_EQ(picture->Height(), 30);
  TJPEGImage jpeg;
  jpeg.LoadFromFile(file);
  const TBitmap& expected = jpeg.Bitmap();
  // 150 is 50 pixels of three bytes, so padding at the end of a row is not compared.
  for (int y = 0; y < 30; ++y) EXPECT_EQ(std::memcmp(picture->ConstScanLine(y), expected.ConstScanLine(y), 150), 0);

  converter.SetIconWidth(16);
  converter.SetIconHeight(16);
  converter.ConvertAll();
  EXPECT_TRUE(std::filesystem::exists(dir + "/photo.ico"));
}

TEST_F(JpegConverter, FailedJpegLeavesThePictureBitmapUnchanged) {
  const std::string good = dir + "/good.jpg";
  // A good picture in grayscale decodes to 8 bits, which sets the kept bitmap apart from a new
  // 24-bit one.
  TFixture gray;
  gray.input = JCS_GRAYSCALE;
  gray.components = 1;
  test::WriteFile(good, MakeJpeg(gray));
  const auto grayData = MakeJpeg(gray);
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bad = {
      {"/bad_header.jpg", {0xFF, 0xD8, 0xFF, 0xD9}},                   // fails while loading
      {"/bad_size.jpg", WithFrameSize(grayData, 30000, 30000)},        // fails while decoding
  };
  for (const auto& [name, data] : bad) {
    SCOPED_TRACE(name);
    test::WriteFile(dir + name, data);
    TPic2Icon converter(good);
    // The good file comes first: its picture is in the bitmap and its icon is written by the time
    // the second file fails. Afterwards both must still be there.
    converter.SetFileList({good, dir + name});
    converter.SetIconWidth(8);
    converter.SetIconHeight(8);
    // Expects the base class, since one file fails while loading and the other while decoding, and
    // those stages raise different types.
    EXPECT_THROW(converter.ConvertAll(), Exception);
    const TBitmap& b = converter.Bitmap();
    EXPECT_EQ(b.Width(), 64);
    EXPECT_EQ(b.Height(), 48);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_TRUE(std::filesystem::exists(dir + "/good.ico"));
    // Otherwise the icon left from this round would satisfy the check in the next one.
    std::filesystem::remove(dir + "/good.ico");
  }
}

}  // namespace

namespace {

// What decoding a picture gives: its rows, or libjpeg's code when it fails.
struct TDecodeResult {
  // Stays -1 when the decode succeeds. After a failure the size is 0 x 0 and there are no rows, so
  // two failed decodes are equal exactly when their codes are.
  int code = -1;
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> rows;
  bool operator==(const TDecodeResult&) const = default;
};

TDecodeResult DecodeWith(const std::function<void(TJPEGImage&)>& load) {
  TDecodeResult r;
  TJPEGImage jpeg;
  // load runs inside the guarded call, so an error in loading and one in decoding both end up in
  // code.
  r.code = JpegErrorOf([&] {
    load(jpeg);
    const TBitmap& b = jpeg.Bitmap();
    r.width = b.Width();
    r.height = b.Height();
    // Bytes of pixel data in a row, without padding, whose content need not agree between two
    // bitmaps: 640 pixels at 24 bits are 1920 bytes.
    const std::size_t used = static_cast<std::size_t>(b.Width()) * static_cast<std::size_t>(b.BitsPerPixel()) / 8;
    for (std::int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const std::uint8_t*>(b.ConstScanLine(y));
      r.rows.insert(r.rows.end(), row, row + used);
    }
  });
  return r;
}

}  // namespace

// A picture loaded from a file is read again, piece by piece, when it is decoded: every
// file, whole or cut short anywhere around the pieces' edges, decodes to what its bytes in
// memory decode to, or fails with the same code.
TEST(JpegImage, FileReadInPiecesDecodesAsItsBytesInMemory) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = test::FixturePath("jpeg");
  // Takes in the damaged files and the crash-test ones too: here a failure is a result like any
  // other, as long as both ways of loading give the same code.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".jpg") files.push_back(e.path());
  ASSERT_FALSE(files.empty()) << "test data missing";

  const test::TTempDir folder("morvane-jpeg-pieces");
  const std::string temp = folder.File("pieces.jpg");
  const auto check = [&](const std::vector<std::uint8_t>& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    {
      // The block closes the file before it is loaded, so that the reader finds all the bytes. The
      // same path serves each check in turn.
      TFileStream out(temp, fmCreate);
      out.Write(bytes.data(), bytes.size());
      out.Close();
    }
    // DecodeWith both loads and decodes, so the file is no longer needed when the next check
    // overwrites it.
    const TDecodeResult fromFile = DecodeWith([&](TJPEGImage& j) { j.LoadFromFile(temp); });
    const TDecodeResult inMemory = DecodeWith([&](TJPEGImage& j) { LoadBytes(j, bytes); });
    EXPECT_TRUE(fromFile == inMemory) << "codes " << fromFile.code << " / " << inMemory.code;
  };
  for (const auto& file : files) check(test::ReadFile(file), file.filename().string());

  // Larger than several pieces, baseline and progressive, cut at and around their edges.
  for (const bool progressive : {false, true}) {
    TFixture f;
    f.width = 640;
    f.height = 480;
    f.quality = 98;
    f.progressive = progressive;
    const auto data = MakeJpeg(f);
    // Makes sure that the data is longer than 196,608 bytes, so the largest fixed cut, 2 * 65536 +
    // 7 = 131,079, lies inside it.
    ASSERT_GT(data.size(), std::size_t{3} << 16);
    // The cuts fall one byte before, at and one byte after 65,536, a little past twice that, and
    // around the end-of-image marker. A cut of 1 leaves half of the start-of-image marker; the
    // last entry is the whole file.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{600}, (std::size_t{1} << 16) - 1, std::size_t{1} << 16,
                                  (std::size_t{1} << 16) + 1, data.size() / 2, (std::size_t{2} << 16) + 7,
                                  data.size() - 2, data.size() - 1, data.size()})
      check(std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut)),
            (progressive ? "progressive cut at " : "baseline cut at ") + std::to_string(cut));
  }
}
