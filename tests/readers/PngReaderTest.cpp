// The PNG reader on files made by the tests' own encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteWriter.h"
#include "GraphicStrings.h"
#include "PngGraphic.h"
#include "PngTestEncoder.h"

namespace morvane {
namespace {

using namespace pngtest;

// A palette of n colours that are easy to tell apart.
Bytes PaletteData(int n) {
  Bytes d;
  for (int i = 0; i < n; ++i) {
    // Values wrap modulo 256, so red and blue repeat over a long palette, but the step of 13 in
    // green is odd and keeps all 256 entries distinct. Entry 2 is (83, 229, 4), the colour that
    // the background cases below spell out; changing these formulas means changing those cases
    // too.
    d.push_back(static_cast<std::uint8_t>(i * 40 + 3));
    d.push_back(static_cast<std::uint8_t>(255 - i * 13));
    d.push_back(static_cast<std::uint8_t>(i * i));
  }
  return d;
}

// The stream lives just for this call, so the graphic must have taken over all it needs by the
// time LoadFromStream returns. Exceptions pass through to the caller, and one graphic may be
// loaded again after a failure.
void Load(TPNGGraphic& png, const Bytes& file) {
  TMemoryStream stream(file);
  png.LoadFromStream(stream);
}

// What the bitmap shows for a pixel of the picture, worked out independently of the
// reader: grey levels spread over 0..255, 16-bit samples reduced by the truncated
// quotient, palette entries looked up, alpha dropped.
TColor ExpectedColor(const Image& img, std::uint32_t x, std::uint32_t y, const Bytes& palette) {
  // The factors spread the highest level to 255: 3 * 85 and 15 * 17 both give it. For 16 bits the
  // division truncates, so 0x8000 becomes 32768 * 255 / 65535 = 127, not 128.
  const auto level = [&](std::uint16_t v) -> std::uint8_t {
    switch (img.Depth) {
      case 1: return v ? 255 : 0;
      case 2: return static_cast<std::uint8_t>(v * 85);
      case 4: return static_cast<std::uint8_t>(v * 17);
      case 16: return static_cast<std::uint8_t>(std::uint32_t{v} * 255 / 65535);
      default: return static_cast<std::uint8_t>(v);
    }
  };
  switch (img.ColorType) {
    case 0:
    case 4: {
      const std::uint8_t g = level(img.At(x, y, 0));
      return RGBColor(g, g, g);
    }
    case 3: {
      // The index is used without a bounds check, so for colour type 3 the caller has to pass a
      // palette with an entry for each index in the picture; the empty default will not do.
      const std::size_t i = img.At(x, y, 0);
      return RGBColor(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
    }
    // Types 2 and 6 end up here. The fourth sample of type 6 plays no part in the colour and is
    // compared separately in ExpectPicture.
    default:
      return RGBColor(level(img.At(x, y, 0)), level(img.At(x, y, 1)), level(img.At(x, y, 2)));
  }
}

// Compares every pixel (and the alpha byte of 32-bit bitmaps) with the picture.
void ExpectPicture(const TPNGGraphic& png, const Image& img, const Bytes& palette = {}) {
  // A failed ASSERT leaves this helper alone, not the test that called it. Callers that loop
  // therefore look at HasFailure() afterwards, or they would go on through all the remaining
  // combinations.
  ASSERT_EQ(png.Width(), static_cast<std::int32_t>(img.Width));
  ASSERT_EQ(png.Height(), static_cast<std::int32_t>(img.Height));
  // Both loops stop once five mismatches are counted, so a wrongly decoded picture gives a few
  // readable lines instead of one for each pixel.
  int wrong = 0;
  for (std::uint32_t y = 0; y < img.Height && wrong < 5; ++y)
    for (std::uint32_t x = 0; x < img.Width && wrong < 5; ++x) {
      const TColor want = ExpectedColor(img, x, y, palette);
      const TColor got = png.Pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      if (got != want) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << std::hex << got << " want " << want;
        ++wrong;
      }
      // Type 6 is the one format whose bitmap keeps alpha, as the fourth byte of each 32-bit
      // pixel. Type 4 also has an alpha sample, but it loads as pf8bit with no room for it, so
      // nothing is compared there.
      if (img.ColorType == 6) {
        const std::uint16_t a = img.At(x, y, 3);
        const std::uint8_t wantA = img.Depth == 16 ? static_cast<std::uint8_t>(std::uint32_t{a} * 255 / 65535)
                                                   : static_cast<std::uint8_t>(a);
        const std::uint8_t gotA = png.ConstScanLine(static_cast<std::int32_t>(y))[4 * x + 3];
        if (gotA != wantA) {
          ADD_FAILURE() << "alpha " << x << "," << y << ": got " << int{gotA} << " want " << int{wantA};
          ++wrong;
        }
      }
    }
}

// One combination of colour type and depth, with the pixel format that the bitmap must have after
// loading.
struct Format {
  std::uint8_t ColorType, Depth;
  TPixelFormat Bitmap;
};
// These are the fifteen combinations that PNG allows. Two-bit pictures widen to pf4bit, 16-bit
// samples shrink to 8 bits, and grey with alpha gets the same pf8bit as plain grey.
const Format kFormats[] = {
    {0, 1, pf1bit}, {0, 2, pf4bit}, {0, 4, pf4bit}, {0, 8, pf8bit}, {0, 16, pf8bit},
    {2, 8, pf24bit}, {2, 16, pf24bit},
    {3, 1, pf1bit}, {3, 2, pf4bit}, {3, 4, pf4bit}, {3, 8, pf8bit},
    {4, 8, pf8bit}, {4, 16, pf8bit},
    {6, 8, pf32bit}, {6, 16, pf32bit},
};

// Gives one entry for each index the depth can express, so no pixel can point past the palette:
// depth 2 makes 4 entries, or 12 bytes. The result is empty for the other colour types, which
// EncodeWithPalette takes as a sign to write no PLTE.
Bytes PaletteFor(const Image& img) {
  if (img.ColorType != 3) return {};
  return PaletteData(1 << img.Depth);
}

// PLTE goes in front of the chunks already in o.Before, because PNG wants tRNS and bKGD to follow
// the palette they refer to. The options are taken by value, so this change does not reach the
// caller's copy.
Bytes EncodeWithPalette(const Image& img, PngOptions o) {
  const Bytes palette = PaletteFor(img);
  if (!palette.empty()) {
    Bytes before = Chunk("PLTE", palette);
    Append(before, o.Before);
    o.Before = before;
  }
  return EncodePng(img, o);
}

// Every colour type and depth, straight and interlaced, at sizes that leave partial
// bytes, partial Adam7 blocks and passes without pixels, under each filter and a mix.
TEST(PngReader, EveryColourTypeDepthAndInterlace) {
  struct Size {
    // With 1x1, just the first Adam7 pass has a pixel; 1x9 and 9x1 empty the passes that start at
    // a later column or row. At depth 1 a row of 33 pixels needs five bytes, and the last one
    // carries a single pixel.
    std::uint32_t W, H;
  } sizes[] = {{13, 11}, {1, 1}, {1, 9}, {9, 1}, {8, 8}, {33, 5}};
  std::vector<std::pair<const char*, FilterChoice>> filters = {
      {"mix", Cycle()}, {"none", Always(0)}, {"sub", Always(1)},
      {"up", Always(2)}, {"average", Always(3)}, {"paeth", Always(4)}};
  // Fifteen formats, two layouts, six sizes and six filter choices make 1080 files. Each gets a
  // fresh graphic, so nothing left from one load can hide a failure in the next.
  for (const Format& f : kFormats)
    for (bool interlaced : {false, true})
      for (const Size& s : sizes)
        for (const auto& [filterName, filter] : filters) {
          SCOPED_TRACE(testing::Message() << "type " << int{f.ColorType} << " depth " << int{f.Depth}
                                          << (interlaced ? " interlaced " : " straight ") << s.W << "x" << s.H
                                          << " " << filterName);
          const Image img = Pattern(s.W, s.H, f.Depth, f.ColorType, s.W * 7 + s.H);
          PngOptions o;
          o.Interlaced = interlaced;
          o.Filter = filter;
          TPNGGraphic png;
          Load(png, EncodeWithPalette(img, o));
          EXPECT_EQ(png.PixelFormat(), f.Bitmap);
          ExpectPicture(png, img, PaletteFor(img));
          // Stops at the first bad combination, since a reader fault would tend to repeat through
          // many of the others and bury the useful trace.
          if (HasFatalFailure() || HasFailure()) return;
        }
}

TEST(PngReader, ImagePropertiesOfTheHeader) {
  // Interlacing, alpha and 16-bit samples are combined in one header, so each of the properties
  // below has to differ from what a plain 8-bit grey picture would report.
  const Image img = Pattern(5, 3, 16, 4);
  PngOptions o;
  o.Interlaced = true;
  TPNGGraphic png;
  Load(png, EncodePng(img, o));
  const TImageProperties& p = png.ImageProperties();
  EXPECT_EQ(p.ImageWidth, 5u);
  EXPECT_EQ(p.ImageHeight, 3u);
  EXPECT_EQ(p.Scheme, lyGrayAlpha);
  EXPECT_EQ(p.SampleCount, 1);  // grey with alpha counts one sample
  EXPECT_EQ(p.SampleBits, 16);
  // Sixteen is one counted sample times 16 bits; the alpha sample adds nothing here, although each
  // pixel takes 32 bits in the file.
  EXPECT_EQ(p.PixelBits, 16);
  EXPECT_EQ(p.CompressionKind, ckDeflate);
  EXPECT_TRUE(p.IsInterlaced);
  EXPECT_TRUE(p.WithAlpha);
  EXPECT_EQ(p.FormatVersion, 0u);
  // The file has no gAMA chunk, so 1.0 is the value that stands when none was read. A gAMA of
  // 100000 gives the same number; the flag ifGammaApplied is what tells the two apart.
  EXPECT_FLOAT_EQ(p.SourceGamma, 1.0f);
}

// ---------------------------------------------------------------------------------------
// IDAT splitting, data that ends early, trailing data

TEST(PngReader, IdatSplitAtEveryByteDecodesTheSame) {
  for (bool interlaced : {false, true}) {
    const Image img = Pattern(6, 5, 8, 2, 3);
    const Bytes z = Deflate(RawImageData(img, interlaced, Cycle()));
    // Both ends are included: at cut 0 the first chunk is empty, and at z.size() the last one is.
    // In between, the cut passes through the two header bytes and the four checksum bytes of the
    // zlib stream, so the inflater has to keep its state across chunks at each of these points.
    for (std::size_t cut = 0; cut <= z.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << (interlaced ? " interlaced" : ""));
      Bytes file = kSignature;
      Append(file, Chunk("IHDR", IhdrData(6, 5, 8, 2, interlaced ? 1 : 0)));
      const Bytes first(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
      const Bytes second(z.begin() + static_cast<std::ptrdiff_t>(cut), z.end());
      Append(file, Chunk("IDAT", first));
      Append(file, Chunk("IDAT", {}));  // empty chunks in between are passed over
      Append(file, Chunk("IDAT", second));
      Append(file, Chunk("IEND", {}));
      TPNGGraphic png;
      Load(png, file);
      ExpectPicture(png, img);
      if (HasFailure()) return;
    }
  }
}

TEST(PngReader, OneByteIdatChunks) {
  const Image img = Pattern(7, 6, 16, 6);
  PngOptions o;
  // Six rows of 1 + 7 * 8 = 57 bytes make 342 raw bytes, and deflate does not expand them to
  // anything near 4000. The list is thus long enough for each byte of the stream to travel in a
  // chunk of its own.
  o.IdatSizes.assign(4000, 1);
  TPNGGraphic png;
  Load(png, EncodePng(img, o));
  ExpectPicture(png, img);
}

TEST(PngReader, DataEndingEarlyLoadsAtFullSize) {
  const Image img = Pattern(20, 30, 8, 0);
  const Bytes z = Deflate(RawImageData(img, false, Always(0)));
  Bytes file = kSignature;
  Append(file, Chunk("IHDR", IhdrData(20, 30, 8, 0)));
  // The chunk is built from the shortened data, so its length and CRC are right and the missing
  // half of the stream is all that is unusual. No exception is expected, and the bitmap keeps the
  // size from the header.
  Append(file, Chunk("IDAT", Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2))));
  Append(file, Chunk("IEND", {}));
  TPNGGraphic png;
  Load(png, file);
  EXPECT_EQ(png.Width(), 20);
  EXPECT_EQ(png.Height(), 30);
  // The first row arrived whole.
  for (std::uint32_t x = 0; x < 20; ++x) EXPECT_EQ(png.Pixel(static_cast<std::int32_t>(x), 0), ExpectedColor(img, x, 0, {}));
}

TEST(PngReader, StreamEndingAtARowBoundaryLeavesTheRestAsEarlyEnd) {
  // A complete zlib stream holding only the first 3 of 5 rows.
  const Image img = Pattern(4, 5, 8, 2);
  Bytes raw = RawImageData(img, false, Always(0));
  // Each row is a filter byte and 4 * 3 sample bytes, so 39 of the 65 bytes remain. Deflating
  // after the cut gives a stream with a proper end and checksum; the inflater reports its end
  // rather than a lack of input. Because the cut lies between rows, the load succeeds, unlike the
  // cut inside a row in ImageDataFaults.
  raw.resize(3 * (1 + 12));
  Bytes file = kSignature;
  Append(file, Chunk("IHDR", IhdrData(4, 5, 8, 2)));
  Append(file, Chunk("IDAT", Deflate(raw)));
  Append(file, Chunk("IEND", {}));
  TPNGGraphic png;
  Load(png, file);
  EXPECT_EQ(png.Height(), 5);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(png.Pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)), ExpectedColor(img, x, y, {}));
}

// Loads into a graphic of its own and compares the whole text. Other exception types are not
// caught and fail the calling test, which is why the cases that expect EReadError or
// EOutOfResources do not come through here.
void ExpectMessage(const Bytes& file, const std::string& message) {
  TPNGGraphic png;
  try {
    Load(png, file);
    ADD_FAILURE() << "loaded; expected \"" << message << "\"";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// The texts are written out as literals, so a change of wording in the reader fails these tests.
// Note that kExtraData is also the message for a stream that stops inside a row, where data is
// lacking.
const std::string kExtraData = "Cannot load image. Extra compressed data found in PNG file.";
const std::string kCompression = "Cannot load image. Compression error found in PNG file.";
const std::string kInvalid = "Cannot load image. Invalid or unexpected PNG image format.";
const std::string kCrc = "Cannot load image. CRC error found in PNG file.";
const std::string kColor = "Invalid color format in PNG file.";
const std::string kCritical = "Cannot load PNG image. Unexpected but critical chunk detected.";
const std::string kPalette = "Cannot load image. Palette in PNG file is invalid.";

// A file of a header chunk, the given image data chunks and the end chunk.
Bytes FileOf(const Bytes& ihdr, const Bytes& idats) {
  // The chunks are joined as given, so a caller can pass in one with a spoiled CRC or odd contents
  // and the rest of the file stays well formed.
  Bytes f = kSignature;
  Append(f, ihdr);
  Append(f, idats);
  Append(f, Chunk("IEND", {}));
  return f;
}

TEST(PngReader, ImageDataFaults) {
  const Image img = Pattern(4, 5, 8, 2);
  const Bytes raw = RawImageData(img, false, Always(0));
  const Bytes ihdr = Chunk("IHDR", IhdrData(4, 5, 8, 2));
  auto file = [&](const Bytes& idats) { return FileOf(ihdr, idats); };
  {
    SCOPED_TRACE("stream ends in the middle of a row");
    // Twenty bytes are one whole row of 13 and 7 bytes of the second. The partial row turns an
    // early end, which is otherwise accepted, into an error.
    ExpectMessage(file(Chunk("IDAT", Deflate(Bytes(raw.begin(), raw.begin() + 20)))), kExtraData);
  }
  {
    SCOPED_TRACE("bytes after the end of the stream in the same chunk");
    Bytes z = Deflate(raw);
    // The extra byte is added before the chunk is built, so the CRC covers it and the fault lies
    // in the zlib data alone.
    z.push_back(0);
    ExpectMessage(file(Chunk("IDAT", z)), kExtraData);
  }
  {
    SCOPED_TRACE("a further IDAT chunk after the stream ended is checked, not inflated");
    Bytes idats = Chunk("IDAT", Deflate(raw));
    // These three bytes would be as surplus as the one above, but they sit in a chunk of their
    // own, within the same run. That chunk boundary decides between a successful load and the
    // extra data error.
    Append(idats, Chunk("IDAT", {1, 2, 3}));
    TPNGGraphic png;
    Load(png, file(idats));
    ExpectPicture(png, img);
  }
  {
    SCOPED_TRACE("corrupt deflate data");
    Bytes z = Deflate(raw);
    // The two header bytes, read as a big-endian number, must be a multiple of 31. As an example,
    // 0x789C is 31 * 996, while 0x7863, with the second byte inverted, leaves 5.
    z[1] ^= 0xFF;  // header check fails
    ExpectMessage(file(Chunk("IDAT", z)), kCompression);
  }
  {
    SCOPED_TRACE("wrong zlib check value");
    Bytes z = Deflate(raw);
    // The last byte belongs to the Adler-32 value. All rows can be decoded before it is reached,
    // so this holds the reader to following the stream to its end and not stopping at the last
    // row.
    z.back() ^= 1;
    ExpectMessage(file(Chunk("IDAT", z)), kCompression);
  }
  {
    SCOPED_TRACE("bad CRC on an IDAT chunk");
    ExpectMessage(file(Chunk("IDAT", Deflate(raw), true)), kCrc);
  }
  {
    SCOPED_TRACE("bad CRC on a trailing IDAT chunk that the rows did not need");
    Bytes z = Deflate(raw);
    // The cut leaves two of the four checksum bytes for the second chunk. The first chunk already
    // carries all pixel data, yet the rest of the run must still be read and its CRC compared.
    Bytes idats = Chunk("IDAT", Bytes(z.begin(), z.end() - 2));
    Append(idats, Chunk("IDAT", Bytes(z.end() - 2, z.end()), true));
    ExpectMessage(file(idats), kCrc);
  }
}

TEST(PngReader, SecondIdatRunAfterAnEndedStreamRaises) {
  // IDAT, then tEXt (the chunk after a run is passed over), then IDAT again.
  const Image img = Pattern(4, 4, 8, 0);
  const Bytes z = Deflate(RawImageData(img, false, Always(1)));
  Bytes f = kSignature;
  Append(f, Chunk("IHDR", IhdrData(4, 4, 8, 0)));
  Append(f, Chunk("IDAT", z));
  Append(f, Chunk("tEXt", {'a', 0, 'b'}));
  // This data would be valid as a stream by itself. It fails because the inflater carries on from
  // the first run, whose stream is over, and does not start afresh for a new run.
  Append(f, Chunk("IDAT", z));
  Append(f, Chunk("IEND", {}));
  ExpectMessage(f, kExtraData);
}

TEST(PngReader, SecondIdatRunContinuesTheStream) {
  // The stream is split over two runs separated by two ancillary chunks; the second run
  // decodes again from where the stream stands, into the same bitmap.
  const Image img = Pattern(3, 2, 8, 0);
  Bytes raw = RawImageData(img, false, Always(0));
  // Twice the image: the second run decodes the second copy.
  Image img2 = Pattern(3, 2, 8, 0, 99);
  const Bytes raw2 = RawImageData(img2, false, Always(0));
  Bytes both = raw;
  Append(both, raw2);
  // Stored blocks let the split fall exactly between the copies.
  Bytes z = Deflate(both, 0);
  // zlib header (2) + stored block header (5) + raw bytes of the first copy.
  const std::size_t split = 2 + 5 + raw.size();
  Bytes f = kSignature;
  Append(f, Chunk("IHDR", IhdrData(3, 2, 8, 0)));
  Append(f, Chunk("IDAT", Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(split))));
  Append(f, Chunk("tEXt", {'a', 0, 'b'}));
  // The first tEXt is used up as the chunk after the run; this second one goes through the
  // ordinary chunk loop, which then comes to the next IDAT by itself.
  Append(f, Chunk("tEXt", {'c', 0, 'd'}));
  Append(f, Chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(split), z.end())));
  Append(f, Chunk("IEND", {}));
  TPNGGraphic png;
  Load(png, f);
  // Finding the second picture shows that the second run started again at row 0 and wrote over the
  // rows of the first.
  ExpectPicture(png, img2);
}

// A first run holding the whole stream, then a later run after ancillary chunks, for a run
// short enough to be joined and one too long for it: the later run continues the stream
// the first one ended, and a gAMA chunk between them leaves the grey levels that the
// first run set as they are.
TEST(PngReader, LaterRunAfterAStreamThatEnded) {
  // Level is the compression level handed to Deflate. Zero stores the bytes as they are, which
  // makes the size of the long run predictable.
  struct Run {
    const char* Name;
    std::uint32_t W, H;
    int Level;
  } runs[] = {{"short run", 4, 4, 6}, {"run over a megabyte, stored", 1200, 1000, 0}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.Name);
    const Image img = Pattern(r.W, r.H, 8, 0);
    const Bytes z = Deflate(RawImageData(img, false, Always(1)), r.Level);
    if (r.Level == 0) {
      // The raw data is 1000 * 1201 = 1,201,000 bytes, above the 1,048,576 at which the reader
      // changes its way of inflating. If the picture were made smaller, both entries would take
      // the same path and the second would prove nothing.
      ASSERT_GT(z.size(), std::size_t{1} << 20);
    }
    auto file = [&](const Bytes& between, const Bytes& later) {
      Bytes f = kSignature;
      Append(f, Chunk("IHDR", IhdrData(r.W, r.H, 8, 0)));
      Append(f, Chunk("IDAT", z));
      // This chunk has to come first: the one directly after a run is not interpreted, so a gAMA
      // in its place would be skipped and the grey ramp check below would pass for the wrong
      // reason.
      Append(f, Chunk("tEXt", {'a', 0, 'b'}));
      Append(f, between);
      Append(f, later);
      Append(f, Chunk("IEND", {}));
      return f;
    };
    {
      SCOPED_TRACE("data in the later run is extra");
      ExpectMessage(file({}, Chunk("IDAT", {1, 2})), kExtraData);
    }
    {
      SCOPED_TRACE("an empty later run gives zero rows; the grey ramp is the one built without gamma");
      TPNGGraphic png;
      Load(png, file(Chunk("gAMA", Gama(100000)), Chunk("IDAT", {})));
      // The two opposite corners stand for the whole bitmap: the pixels from the first run have
      // been replaced with zeros, so a later run writes rows even when it brings no data.
      EXPECT_EQ(png.Pixel(0, 0), RGBColor(0, 0, 0));
      EXPECT_EQ(png.Pixel(static_cast<std::int32_t>(r.W - 1), static_cast<std::int32_t>(r.H - 1)), RGBColor(0, 0, 0));
      ASSERT_EQ(png.Palette().size(), 256u);
      // An entry equal to its own index means no gamma. Levels 0 and 255 are left out because a
      // gamma curve maps both to themselves and could not show a difference.
      for (int level : {1, 128, 254}) EXPECT_EQ(png.Palette()[level].peRed, level) << "level " << level;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The chunk loop

Bytes SmallGray(const Bytes& before, const Bytes& after = {}, std::uint8_t colorType = 0, std::uint8_t depth = 8) {
  // Despite the name, other colour types and depths can be asked for; no palette is added for type
  // 3. Mind the order: this function takes the colour type before the depth, while Pattern takes
  // the depth first.
  Image img = Pattern(3, 3, depth, colorType);
  PngOptions o;
  o.Before = before;
  o.After = after;
  return EncodePng(img, o);
}

TEST(PngReader, ChunkLoopQuirks) {
  {
    SCOPED_TRACE("unknown ancillary chunks are passed over without a CRC check");
    // The last argument spoils the CRC. A lower-case first letter marks a chunk as ancillary, and
    // these two must load in spite of the bad value, whereas a chunk the reader interprets raises
    // an error.
    Bytes before = Chunk("tEXt", {'k', 0, 'v'}, true);
    Append(before, Chunk("zzZz", {1, 2}, true));
    TPNGGraphic png;
    Load(png, SmallGray(before));
    EXPECT_EQ(png.Width(), 3);
  }
  {
    SCOPED_TRACE("an unknown critical chunk fails");
    // The capital first letter makes this chunk critical, so a reader that does not know it may
    // not skip it. Its CRC is right, which leaves the type as the sole reason to fail.
    ExpectMessage(SmallGray(Chunk("CRIT", {})), kCritical);
  }
  {
    SCOPED_TRACE("the chunk after an IDAT run is not interpreted: PLTE there is critical");
    ExpectMessage(SmallGray({}, Chunk("PLTE", PaletteData(2))), kCritical);
  }
  {
    SCOPED_TRACE("the chunk after an IDAT run is not interpreted: bKGD there is ignored");
    Bytes bkgd;
    // If this chunk were interpreted, the load would fail on its CRC or set the fill colour to
    // grey 7. A clean load with the fill still white rules out both.
    test::PutBE16(bkgd, 7);
    TPNGGraphic png;
    Load(png, SmallGray({}, Chunk("bKGD", bkgd, true)));
    EXPECT_EQ(png.FillColor(), clWhite);
  }
  {
    SCOPED_TRACE("IEND's CRC is not checked and nothing after it is read");
    Bytes f = SmallGray({});
    // The last byte of the file belongs to the CRC of IEND. The two bytes appended next could not
    // form a chunk, so trying to read on would fail.
    f[f.size() - 1] ^= 0xFF;
    Append(f, {0xDE, 0xAD});
    TPNGGraphic png;
    Load(png, f);
    EXPECT_EQ(png.Height(), 3);
  }
  {
    SCOPED_TRACE("chunk types match without regard to case");
    Bytes f = SmallGray(Chunk("gama", Gama(100000)));
    TPNGGraphic png;
    Load(png, f);
    EXPECT_TRUE(png.ImageProperties().Flags.Contains(ifGammaApplied));
    EXPECT_FLOAT_EQ(png.ImageProperties().SourceGamma, 1.0f);
  }
  {
    SCOPED_TRACE("an empty chunk's CRC is that of its type");
    // With no data, the CRC covers the four type letters alone. Loading shows that this value was
    // accepted, and the empty chunk sets no key colour.
    Bytes f = SmallGray(Chunk("tRNS", {}));
    TPNGGraphic png;
    Load(png, f);
    EXPECT_EQ(png.KeyColor(), clNone);
  }
  {
    SCOPED_TRACE("a file without IDAT loads and leaves the bitmap empty");
    Bytes f = kSignature;
    Append(f, Chunk("IHDR", IhdrData(3, 3, 8, 3)));
    Append(f, Chunk("PLTE", PaletteData(3)));
    Append(f, Chunk("IEND", {}));
    TPNGGraphic png;
    Load(png, f);
    EXPECT_TRUE(png.Empty());
  }
  {
    SCOPED_TRACE("a PLTE of valid length in an RGB image is checked, not used");
    // The two halves belong together: the spoiled CRC shows that the chunk is read and verified,
    // and the good one shows that its colours leave the 24-bit picture unchanged.
    ExpectMessage(SmallGray(Chunk("PLTE", PaletteData(2), true), {}, 2), kCrc);
    Image img = Pattern(3, 3, 8, 2);
    PngOptions o;
    o.Before = Chunk("PLTE", PaletteData(2));
    TPNGGraphic png;
    Load(png, EncodePng(img, o));
    EXPECT_EQ(png.PixelFormat(), pf24bit);
    ExpectPicture(png, img);
  }
  {
    SCOPED_TRACE("bad CRC on an interpreted chunk");
    ExpectMessage(SmallGray(Chunk("gAMA", Gama(45455), true)), kCrc);
  }
  {
    SCOPED_TRACE("the stream ends before IEND");
    Bytes f = SmallGray({});
    // IEND takes 12 bytes: four each for length, type and CRC, and no data. Without it the loop
    // asks for another chunk header and meets the end of the stream.
    f.resize(f.size() - 12);
    TPNGGraphic png;
    EXPECT_THROW(Load(png, f), EReadError);
  }
}

TEST(PngReader, HeaderAndFormatFaults) {
  struct Case {
    const char* Name;
    Bytes File;
    std::string Message;
  };
  // The image data is 64 zero bytes whatever size the header claims, so it does not fit these
  // pictures. The cases rely on the header or palette being refused before that data matters.
  auto withHeader = [](const Bytes& ihdrData, const Bytes& rest = {}) {
    Bytes f = kSignature;
    Append(f, Chunk("IHDR", ihdrData));
    Append(f, rest);
    Append(f, Chunk("IDAT", Deflate(Bytes(64, 0))));
    Append(f, Chunk("IEND", {}));
    return f;
  };
  Bytes badSignature = SmallGray({});
  // A changed case is enough to fail here: the signature is compared byte for byte, while chunk
  // types match without regard to case.
  badSignature[1] = 'p';
  Bytes notIhdr = kSignature;
  // The CRC is computed over this type and is right, so the message must come from the name of the
  // first chunk.
  Append(notIhdr, Chunk("IHDX", IhdrData(1, 1, 8, 0)));
  Append(notIhdr, Chunk("IEND", {}));
  Bytes badIhdrCrc = kSignature;
  Append(badIhdrCrc, Chunk("IHDR", IhdrData(1, 1, 8, 0), true));
  Append(badIhdrCrc, Chunk("IEND", {}));
  Bytes shortIhdr = IhdrData(1, 1, 8, 0);
  // Twelve of the 13 header bytes remain. Since the CRC is made for the shortened data, the
  // expected message is about the format and not about the CRC.
  shortIhdr.pop_back();
  const Case cases[] = {
      {"signature", badSignature, kInvalid},
      {"first chunk not IHDR", notIhdr, kInvalid},
      {"IHDR CRC", badIhdrCrc, kCrc},
      {"IHDR short", withHeader(shortIhdr), kInvalid},
      {"width 0", withHeader(IhdrData(0, 1, 8, 0)), kInvalid},
      {"height 0", withHeader(IhdrData(1, 0, 8, 0)), kInvalid},
      {"width beyond 2^31 - 1", withHeader(IhdrData(0x80000000u, 1, 8, 0)), kInvalid},
      {"compression method 1", withHeader(IhdrData(1, 1, 8, 0, 0, 1)),
       "Cannot load image. The compression scheme is not supported for PNG files."},
      {"colour type 1", withHeader(IhdrData(1, 1, 8, 1)), kColor},
      {"colour type 5", withHeader(IhdrData(1, 1, 8, 5)), kColor},
      {"colour type 7", withHeader(IhdrData(1, 1, 8, 7)), kColor},
      {"RGB at depth 4", withHeader(IhdrData(1, 1, 4, 2)), kColor},
      {"palette at depth 16", withHeader(IhdrData(1, 1, 16, 3)), kColor},
      {"grey at depth 3", withHeader(IhdrData(1, 1, 3, 0)), kColor},
      {"depth 0", withHeader(IhdrData(1, 1, 0, 2)), kColor},
      {"palette at depth 16 fails at its PLTE", withHeader(IhdrData(1, 1, 16, 3), Chunk("PLTE", PaletteData(2))), kColor},
      {"PLTE not a multiple of 3, RGB image", withHeader(IhdrData(1, 1, 8, 2), Chunk("PLTE", {1, 2, 3, 4})), kPalette},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectMessage(c.File, c.Message);
  }
}

// Sizes a header may claim but no bitmap can hold fail before anything is allocated.
TEST(PngReader, HugeDimensionsFailCleanly) {
  // The first case needs 100000 * 100000 * 3, or 30 billion bytes. In the second, a 1-bit row
  // takes 2^28 bytes plus the filter byte, so the row limit has to catch what the bitmap limit
  // lets through. The third needs four bytes for each of 2^31 - 1 rows.
  struct Case {
    const char* Name;
    std::uint32_t W, H;
    std::uint8_t Depth, ColorType;
  } cases[] = {
      {"bitmap beyond its cap", 100000, 100000, 8, 2},
      {"row beyond its cap, bitmap within", 0x7FFFFFFF, 1, 1, 0},
      {"tall and thin", 1, 0x7FFFFFFF, 16, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes f = kSignature;
    Append(f, Chunk("IHDR", IhdrData(c.W, c.H, c.Depth, c.ColorType)));
    Append(f, Chunk("IDAT", Deflate(Bytes(100, 0))));
    Append(f, Chunk("IEND", {}));
    TPNGGraphic png;
    // EOutOfResources is a different type from the one ExpectMessage catches, so the message is
    // compared here.
    try {
      Load(png, f);
      ADD_FAILURE() << "loaded";
    } catch (const EOutOfResources& e) {
      EXPECT_EQ(e.Message(), PlatformStrings::SInvalidImageSize);
    }
  }
  // A chunk length beyond 2^31 - 1 is refused; one beyond the stream's end fails as the
  // short read it is, before its buffer is allocated.
  Bytes big = kSignature;
  Append(big, Chunk("IHDR", IhdrData(1, 1, 8, 0)));
  test::PutBE32(big, 0x90000000u);
  Append(big, {'g', 'A', 'M', 'A', 0, 0, 0, 0});
  ExpectMessage(big, kInvalid);
  Bytes past = kSignature;
  Append(past, Chunk("IHDR", IhdrData(1, 1, 8, 0)));
  // This length lies within the 31-bit limit and so passes the check that stopped the previous
  // file. After the chunk type just 16 bytes remain, which makes it a read error and not a format
  // error.
  test::PutBE32(past, 0x7FFFFFF0u);
  Append(past, {'g', 'A', 'M', 'A', 0, 0, 0, 0});
  Append(past, Chunk("IEND", {}));
  TPNGGraphic png;
  EXPECT_THROW(Load(png, past), EReadError);
}

TEST(PngReader, ShortStreamsFailWithReadError) {
  TPNGGraphic png;
  EXPECT_THROW(Load(png, Bytes(kSignature.begin(), kSignature.begin() + 7)), EReadError);
  EXPECT_THROW(Load(png, Bytes{}), EReadError);
  Bytes eight = kSignature;
  // All eight bytes are there this time, so the read succeeds and the complaint is about the
  // signature. The same graphic serves the two throwing loads above, so a failed load must leave
  // it usable.
  eight[0] = 0;
  ExpectMessage(eight, kInvalid);
}

TEST(PngReader, ReadImageInfoAloneAcceptsUnsupportedColourTypes) {
  Bytes f = kSignature;
  // RGB at 4 bits is a format that a full load refuses with kColor. Reading the information alone
  // does not judge the colour type, and it needs no image data either.
  Append(f, Chunk("IHDR", IhdrData(2, 2, 4, 2)));
  // The chunk stores gamma times 100000, so 50000 has to come out as 0.5. It follows IHDR, so the
  // information pass must go on beyond the header.
  Append(f, Chunk("gAMA", Gama(50000)));
  Append(f, Chunk("IEND", {}));
  TMemoryStream stream(f);
  TPNGGraphic png;
  EXPECT_TRUE(png.ReadImageInfo(stream, 0));
  EXPECT_FLOAT_EQ(png.ImageProperties().SourceGamma, 0.5f);
  EXPECT_TRUE(png.ImageProperties().Flags.Contains(ifBigEndian));
}

TEST(PngReader, CanReadStream) {
  const Bytes good = SmallGray({});
  TMemoryStream a(good);
  // The position matters because the check has to put the stream back where it was, whether the
  // answer is yes or no, so that the same stream can be loaded afterwards.
  a.SetPosition(0);
  EXPECT_TRUE(TPNGGraphic::CanReadStream(a));
  EXPECT_EQ(a.Position(), 0);
  // Exactly the 8 signature bytes: not more than 8 remain.
  TMemoryStream b(kSignature);
  EXPECT_FALSE(TPNGGraphic::CanReadStream(b));
  Bytes wrong = good;
  // The last signature byte is the one changed, so a comparison that stops short of all eight
  // bytes would be found out.
  wrong[7] = 0;
  TMemoryStream c(wrong);
  EXPECT_FALSE(TPNGGraphic::CanReadStream(c));
  EXPECT_EQ(c.Position(), 0);
}

TEST(PngReader, FilterMethodRecordedAndOddInterlaceDecodedStraight) {
  const Image img = Pattern(5, 4, 8, 2);
  Bytes f = kSignature;
  // The last three arguments are interlace 2, compression 0 and filter method 7. Any nonzero
  // interlace here counts as IsInterlaced, but 2 does not select the Adam7 layout, so the rows are
  // written straight. Filter method 7 is recorded without changing how they are decoded.
  Append(f, Chunk("IHDR", IhdrData(5, 4, 8, 2, 2, 0, 7)));
  Append(f, Chunk("IDAT", Deflate(RawImageData(img, false, Cycle()))));
  Append(f, Chunk("IEND", {}));
  TPNGGraphic png;
  Load(png, f);
  EXPECT_EQ(png.ImageProperties().FilterMethod, 7);
  EXPECT_TRUE(png.ImageProperties().IsInterlaced);
  ExpectPicture(png, img);
}

// ---------------------------------------------------------------------------------------
// Colours: gamma, transparency, background, palettes, 16-bit reduction

TEST(PngReader, GammaIsAppliedThroughTheTable) {
  const Image img = Pattern(8, 4, 8, 2);
  PngOptions o;
  o.Before = Chunk("gAMA", Gama(100000));
  TPNGGraphic png;
  Load(png, EncodePng(img, o));
  EXPECT_TRUE(png.ImageProperties().Flags.Contains(ifGammaApplied));
  EXPECT_FLOAT_EQ(png.ImageProperties().SourceGamma, 1.0f);
  // Image gamma 1.0 against screen gamma 2.2 brightens: the table's entries are used.
  TColorManager reference;
  // The expected values come from a separate colour manager set to the same two gammas, so the
  // reader is held to using that table; the curve itself is not verified here. Samples 0 and 2 are
  // red and blue, which would also reveal swapped channels.
  reference.SetupGamma(1.0f, 2.2f);
  for (std::uint32_t x = 0; x < 8; ++x) {
    const TColor c = png.Pixel(static_cast<std::int32_t>(x), 1);
    EXPECT_EQ(GetRValue(c), reference.GammaTable()[img.At(x, 1, 0)]);
    EXPECT_EQ(GetBValue(c), reference.GammaTable()[img.At(x, 1, 2)]);
  }
  // 45455 is about 1 / 2.2: the identity.
  PngOptions id;
  // 0.45455 * 2.2 is 1.00001, close enough to 1 that each table entry equals its index and the
  // picture comes out with its original samples.
  id.Before = Chunk("gAMA", Gama(45455));
  TPNGGraphic png2;
  Load(png2, EncodePng(img, id));
  ExpectPicture(png2, img);
}

TEST(PngReader, WithoutGammaNothingIsApplied) {
  const Image img = Pattern(4, 4, 8, 2);
  TPNGGraphic png;
  Load(png, EncodePng(img));
  EXPECT_FALSE(png.ImageProperties().Flags.Contains(ifGammaApplied));
  ExpectPicture(png, img);
}

// Writes each sample as two big-endian bytes, the layout that tRNS and bKGD share for grey and RGB
// pictures even at depths below 16. Cases with an odd length or palette data give their bytes
// directly.
Bytes Trns16(std::initializer_list<std::uint16_t> values) {
  Bytes d;
  for (std::uint16_t v : values) test::PutBE16(d, v);
  return d;
}

TEST(PngReader, TransparencyKeyColour) {
  struct Case {
    const char* Name;
    std::uint8_t ColorType, Depth;
    Bytes Data;
    // TColor keeps red in the lowest byte, so RGB 1, 2, 3 reads as 0x030201. For 2-bit grey the
    // key is five times the level in each channel: 2 gives 10, and 40000 is first clamped to 3 and
    // gives 15. This is the value stored in the 4-bit bitmap, not the shown grey of 170.
    TColor Key;
  } cases[] = {
      {"grey 8, 200", 0, 8, Trns16({200}), 0xC8C8C8},
      {"grey 1, level 1 is not spread", 0, 1, Trns16({1}), 0x010101},
      {"grey 2, level 2 becomes 10", 0, 2, Trns16({2}), 0x0A0A0A},
      {"grey 2, out-of-range sample is clamped", 0, 2, Trns16({40000}), 0x0F0F0F},
      {"grey 4 takes the low byte", 0, 4, Trns16({0x0107}), 0x070707},
      {"grey 16 is scaled", 0, 16, Trns16({0x8000}), 0x7F7F7F},
      {"RGB 8", 2, 8, Trns16({1, 2, 3}), 0x030201},
      {"RGB 16", 2, 16, Trns16({0xFFFF, 0xFF00, 0}), 0x00FEFF},
      {"RGB too short is ignored", 2, 8, Trns16({1, 2}), clNone},
      {"grey too short is ignored", 0, 8, Bytes{7}, clNone},
      {"palette entries are not used", 3, 8, Bytes{0, 0, 0}, clNone},
      {"RGBA has none", 6, 8, Trns16({1, 2, 3}), clNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Image img = Pattern(3, 2, c.Depth, c.ColorType);
    PngOptions o;
    o.Before = Chunk("tRNS", c.Data);
    TPNGGraphic png;
    Load(png, EncodeWithPalette(img, o));
    EXPECT_EQ(png.KeyColor(), c.Key);
    EXPECT_EQ(png.Transparent(), c.Key != clNone);
    // TransparentColor is compared just for cases with a key; what it returns without one is not
    // laid down here.
    if (c.Key != clNone) {
      EXPECT_EQ(png.TransparentColor(), c.Key);
    }
  }
}

TEST(PngReader, BackgroundFillColour) {
  struct Case {
    const char* Name;
    std::uint8_t ColorType, Depth;
    Bytes Data;
    // Unlike the key colour, the fill is a displayed colour: grey level 2 at depth 2 becomes 170,
    // not 10. White is the value that stays when the chunk is too short or its index lies past the
    // palette, as 9 does with two entries.
    TColor Fill;
  } cases[] = {
      {"RGB 16 scaled", 2, 16, Trns16({0xFFFF, 0x8000, 0x0100}), RGBColor(255, 127, 0)},
      {"RGBA 8 low bytes", 6, 8, Trns16({0x0110, 0x20, 0x30}), RGBColor(0x10, 0x20, 0x30)},
      {"grey 8", 0, 8, Trns16({100}), RGBColor(100, 100, 100)},
      {"grey 2 spread", 0, 2, Trns16({2}), RGBColor(170, 170, 170)},
      {"grey 2 out of range clamped", 0, 2, Trns16({9}), RGBColor(255, 255, 255)},
      {"grey 1", 0, 1, Trns16({1}), clWhite},
      {"grey with alpha 16", 4, 16, Trns16({0xFFFF}), clWhite},
      {"palette index", 3, 8, Bytes{2}, RGBColor(83, 229, 4)},
      {"palette index 2 at depth 2", 3, 2, Bytes{2}, RGBColor(83, 229, 4)},
      {"palette index beyond the palette", 3, 1, Bytes{9}, clWhite},
      {"too short", 2, 8, Trns16({1}), clWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Image img = Pattern(3, 2, c.Depth, c.ColorType);
    PngOptions o;
    o.Before = Chunk("bKGD", c.Data);
    TPNGGraphic png;
    Load(png, EncodeWithPalette(img, o));
    EXPECT_EQ(png.FillColor(), c.Fill);
    // The background is recorded but must not be blended into the pixels, not even for RGBA.
    ExpectPicture(png, img, PaletteFor(img));
  }
}

// After an error in the image data the rows written so far stay and the others show the
// fill colour, as if the bitmap had been cleared before decoding.
TEST(PngReader, RowsAfterAnImageDataErrorShowTheFillColour) {
  for (std::uint8_t colorType : {std::uint8_t{2}, std::uint8_t{0}}) {
    SCOPED_TRACE(int{colorType});
    const Image img = Pattern(5, 40, 8, colorType);
    const Bytes raw = RawImageData(img, false, Always(0));
    // One filter byte and five pixels: 1 + 5 * 3 = 16 for RGB and 1 + 5 = 6 for grey. Twenty rows
    // therefore make 320 or 120 bytes, which fits the 16-bit length of a stored block.
    const std::size_t rowLen = colorType == 2 ? 16 : 6;
    // The first 20 rows in a stored block that is not the last, then an invalid block.
    const auto len = static_cast<std::uint16_t>(20 * rowLen);
    // 0x78 0x01 is the zlib header, and the zero byte opens a stored block that is not the last.
    // The length follows in little-endian order, then its complement: 320 gives 40 01 BF FE. A
    // wrong complement would make the stream fail before any row came out.
    Bytes first = {0x78, 0x01, 0x00, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                   static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)};
    first.insert(first.end(), raw.begin(), raw.begin() + len);
    Bytes bkgd = colorType == 2 ? Trns16({10, 20, 30}) : Trns16({10});
    Bytes f = kSignature;
    Append(f, Chunk("IHDR", IhdrData(5, 40, 8, colorType)));
    Append(f, Chunk("bKGD", bkgd));
    Append(f, Chunk("IDAT", first));
    Append(f, Chunk("IDAT", {0xFF, 0xFF}));  // a block of the reserved type
    Append(f, Chunk("IEND", {}));
    TPNGGraphic png;
    // This call uses its own graphic, which is gone when it returns. The file is loaded once more
    // into png, with the exception swallowed, so that the partly filled bitmap can be looked at.
    ExpectMessage(f, kCompression);
    try {
      Load(png, f);
    } catch (const EInvalidGraphic&) {
    }
    EXPECT_EQ(png.Pixel(0, 0), ExpectedColor(img, 0, 0, {}));
    const TColor fill = colorType == 2 ? RGBColor(10, 20, 30) : RGBColor(10, 10, 10);
    // Rows 30 and 39 lie well beyond the 20 that were delivered. The bKGD chunk comes ahead of the
    // image data, so its colour is known by the time the bitmap is set up.
    EXPECT_EQ(png.Pixel(4, 39), fill);
    EXPECT_EQ(png.Pixel(0, 30), fill);
  }
}

TEST(PngReader, PaletteDepthAdaptation) {
  // A 2-bit palette image shows at 4 bits: index v is written as 5 v and the palette
  // spread to 16 entries.
  Image img = Pattern(9, 3, 2, 3);
  TPNGGraphic png;
  Load(png, EncodeWithPalette(img, {}));
  EXPECT_EQ(png.PixelFormat(), pf4bit);
  ASSERT_EQ(png.Palette().size(), 16u);
  const Bytes pal = PaletteData(4);
  for (int i = 0; i < 16; ++i) {
    // Inverts the spreading: a written index of 5 * v leads back to v, as 10 * 3 / 15 = 2. Entries
    // in between round down, so 7 takes colour 1; the pixels do not use them, but they are still
    // filled.
    const int src = i * 3 / 15;
    EXPECT_EQ(png.Palette()[i].peRed, pal[3 * src]) << i;
  }
  ExpectPicture(png, img, pal);
  // A short palette: indexes beyond it show black.
  Image one = Pattern(4, 1, 1, 3);
  PngOptions o;
  // The palette is given by hand and the file made with EncodePng, since EncodeWithPalette would
  // put a full two-entry palette in front.
  o.Before = Chunk("PLTE", PaletteData(1));
  TPNGGraphic png1;
  Load(png1, EncodePng(one, o));
  EXPECT_EQ(png1.PixelFormat(), pf1bit);
}

TEST(PngReader, SixteenBitSamplesAreReducedByTheTruncatedQuotient) {
  Image img;
  img.Width = 4;
  img.Height = 1;
  img.Depth = 16;
  img.ColorType = 2;
  // The values are chosen to tell truncation from other reductions. Taking the high byte would
  // turn 0xFF00 into 255 and 0x8000 into 128, where 254 and 127 are expected; rounding would turn
  // 0xFFFE into 255 instead of 254.
  img.Samples = {0xFFFF, 0xFF00, 0x8000, 0x00FF, 0x1234, 0xFFFE, 0, 1, 0x7FFF, 0x8080, 0x0101, 0xFEFF};
  TPNGGraphic png;
  Load(png, EncodePng(img));
  EXPECT_EQ(png.Pixel(0, 0), RGBColor(255, 254, 127));
  EXPECT_EQ(png.Pixel(1, 0), RGBColor(0, 0x12, 254));
  ExpectPicture(png, img);
}

// ---------------------------------------------------------------------------------------
// Progress

TEST(PngReader, ProgressStagesAndPercentages) {
  struct Event {
    TProgressStage Stage;
    int Percent;
    std::string Message;
    TRect Band;
  };
  // Records the events of one load in order. The percentage is widened from a byte to int so that
  // it compares and prints as a number, and the band and message are copied because the references
  // are good just during the callback.
  auto run = [](const Image& img, bool interlaced) {
    std::vector<Event> events;
    TPNGGraphic png;
    png.OnProgress = [&](TBitmap*, TProgressStage s, std::uint8_t p, bool, const TRect& r, const std::string& m) {
      events.push_back({s, p, m, r});
    };
    PngOptions o;
    o.Interlaced = interlaced;
    Load(png, EncodePng(img, o));
    return events;
  };
  {
    const auto ev = run(Pattern(5, 3, 8, 0), false);
    // Two events belong to the preparing stage. The transfer then has its start, one event for
    // each of the three rows, and its end.
    ASSERT_EQ(ev.size(), 2u + 1 + 3 + 1);
    EXPECT_EQ(ev[0].Stage, psStarting);
    EXPECT_EQ(ev[0].Message, "Preparing...");
    EXPECT_EQ(ev[0].Band, (TRect{0, 0, 5, 1}));
    EXPECT_EQ(ev[1].Stage, psEnding);
    EXPECT_EQ(ev[2].Stage, psStarting);
    EXPECT_EQ(ev[2].Message, "Transfering...");
    EXPECT_EQ(ev[3].Percent, 0);
    EXPECT_EQ(ev[4].Percent, 33);
    // Row 2 of 3 is 66.7 percent and is reported as 67, so the value is rounded to nearest. It
    // counts the rows before the current one, so 100 does not appear among these events.
    EXPECT_EQ(ev[5].Percent, 67);
    EXPECT_EQ(ev[5].Band, (TRect{0, 2, 5, 3}));
    EXPECT_EQ(ev[6].Stage, psEnding);
  }
  {
    // Two rows high, interlaced: pass 7 has one row and reports 150 percent.
    const auto ev = run(Pattern(3, 2, 8, 2), true);
    // There is a single running event between the usual two and the start on one side and the end
    // on the other, though earlier passes have pixels at this size as well. A handler must be
    // ready for percentages above 100.
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[3].Stage, psRunning);
    EXPECT_EQ(ev[3].Percent, 150);
  }
}

// Image data of more than a megabyte (here stored, not compressed) is inflated as it is
// read rather than joined first; whole, cut short or with a bad chunk it decodes as
// smaller data does.
TEST(PngReader, LongImageDataRunsDecodeAsShortOnes) {
  const Image img = Pattern(700, 560, 8, 2, 5);
  const Bytes z = Deflate(RawImageData(img, false, Cycle()), 0);
  // 560 rows of 1 + 2100 bytes are 1,176,560 bytes, which passes the one megabyte mark. Level 0
  // keeps the stream from shrinking below it.
  ASSERT_GT(z.size(), std::size_t{1} << 20);
  const Bytes ihdr = Chunk("IHDR", IhdrData(700, 560, 8, 2));
  auto file = [&](const Bytes& idats) { return FileOf(ihdr, idats); };
  {
    SCOPED_TRACE("whole, in 32 KiB chunks");
    TPNGGraphic png;
    Load(png, file(IdatChunks(z, std::vector<std::size_t>(z.size() / 32768 + 1, 32768))));
    ExpectPicture(png, img);
  }
  {
    SCOPED_TRACE("cut after the first third");
    TPNGGraphic png;
    // With stored data a third of the stream is about 186 rows, so row 100 has certainly arrived.
    // The filters cycle, so its pixels also depend on the rows above having been restored
    // correctly.
    Load(png, file(Chunk("IDAT", Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 3)))));
    EXPECT_EQ(png.Height(), 560);
    for (std::uint32_t x = 0; x < 700; x += 7) EXPECT_EQ(png.Pixel(static_cast<std::int32_t>(x), 100), ExpectedColor(img, x, 100, {}));
  }
  {
    SCOPED_TRACE("bad CRC on the last chunk");
    Bytes idats = Chunk("IDAT", Bytes(z.begin(), z.end() - 100));
    Append(idats, Chunk("IDAT", Bytes(z.end() - 100, z.end()), true));
    ExpectMessage(file(idats), kCrc);
  }
  {
    SCOPED_TRACE("checksum split over the last two chunks");
    TPNGGraphic png;
    // The last chunk holds two of the four checksum bytes, so the running comparison has to carry
    // over from one chunk to the next.
    Load(png, file(IdatChunks(z, {z.size() - 2, 2})));
    ExpectPicture(png, img);
  }
  // The stream's header and checksum are checked apart from zlib on this way; faults in
  // them end the load as zlib meets them.
  Bytes badSum = z;
  badSum.back() ^= 1;
  Bytes badCheckBits = z;
  // Flipping the lowest bit changes the header number by one, so it can no longer be a multiple of
  // 31.
  badCheckBits[1] ^= 1;
  Bytes dictionary = z;
  dictionary[1] = static_cast<std::uint8_t>(dictionary[1] | 0x20);
  // Setting the dictionary bit spoils the header check, so the remainder is taken off again to
  // leave the dictionary as the one fault. From 0x78 0x01 the bit gives 0x21, the remainder is 1,
  // and the result 0x20 still has the bit set.
  dictionary[1] = static_cast<std::uint8_t>(dictionary[1] - (dictionary[0] * 256 + dictionary[1]) % 31);
  Bytes extra = z;
  Append(extra, {0, 0});
  const struct {
    const char* name;
    const Bytes& stream;
    const std::string& message;
  } faults[] = {
      {"bad checksum", badSum, kCompression},
      {"bad header check bits", badCheckBits, kCompression},
      {"preset dictionary", dictionary, kCompression},
      {"bytes after the checksum", extra, kExtraData},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Dividing by 65536 and adding one gives enough chunk sizes to cover the whole stream,
    // including the part that does not fill a chunk.
    ExpectMessage(file(IdatChunks(fault.stream, std::vector<std::size_t>(fault.stream.size() / 65536 + 1, 65536))),
                  fault.message);
  }
}

}  // namespace
}  // namespace morvane
