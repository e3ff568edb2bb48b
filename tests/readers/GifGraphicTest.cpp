// TGIFGraphic on GIF files the tests build: detection, image properties, blocks and
// extensions, colour tables, interlacing, progress, damaged and hostile files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "GifTestFiles.h"
#include "GraphicEx.h"
#include "TempDir.h"

namespace morvane {
namespace {

using testing::Bytes;
using testing::MakeGif;
using testing::TGifLayout;

// Feeds TGIFGraphic with GIF files assembled in memory, mostly by MakeGif from a TGifLayout whose
// fields each test changes, and checks the resulting bitmap, palette, properties, progress calls
// or exception. Load runs the full reader, while Info reads only the image properties. Row exposes
// the stored palette indices, and MessageOf turns an expected exception into its text. Several
// tests cut, patch or splice the built bytes at fixed offsets, so they depend on the block sizes
// of the default layout: 6 bytes of header, 7 of screen descriptor and 12 of colour table.
void Load(TGIFGraphic& gif, const Bytes& file) {
  TMemoryStream s(file);
  gif.LoadFromStream(s);
}

TImageProperties Info(const Bytes& file) {
  TGIFGraphic gif;
  TMemoryStream s(file);
  EXPECT_TRUE(gif.ReadImageInfo(s, 0));
  return gif.ImageProperties();
}

// Copies one byte per pixel, so it holds palette indices rather than colours and suits 8-bit
// bitmaps only.
Bytes Row(const TBitmap& b, std::int32_t y) {
  const std::uint8_t* p = b.ConstScanLine(y);
  return Bytes(p, p + b.Width());
}

// Sub-blocks for an extension: the given label and blocks.
Bytes Extension(std::uint8_t label, std::vector<Bytes> blocks) {
  // Extension(0xFE, {{'x'}}) gives the five bytes 21 FE 01 78 00.
  Bytes b{0x21, label};
  for (auto& blk : blocks) {
    // The length is a single byte, so a block may hold at most 255 bytes; an empty one would read
    // as the terminator.
    b.push_back(static_cast<std::uint8_t>(blk.size()));
    b.insert(b.end(), blk.begin(), blk.end());
  }
  b.push_back(0);
  return b;
}

// Catches only E and what derives from it. Another exception type passes through and fails the
// calling test, so the type is checked along with the text.
template <class E>
std::string MessageOf(const Bytes& file) {
  TGIFGraphic gif;
  try {
    Load(gif, file);
  } catch (const E& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(GifGraphic, CanReadStream) {
  struct Case {
    std::string head;
    std::size_t size;
    bool expected;
  } cases[] = {{"GIF89a", 23, true}, {"GIF87a", 23, true}, {"gif89a", 23, true}, {"GiF", 100, true},
               {"GIF89a", 22, false}, {"GIX89a", 100, false}, {"\x89PNG", 100, false}, {"", 0, false}};
  for (const auto& c : cases) {
    Bytes data(c.head.begin(), c.head.end());
    // Pads with zeros to the exact size under test: 23 bytes are accepted, 22 are not.
    data.resize(c.size, 0);
    data.insert(data.begin(), {1, 2});  // the test starts at the current position
    TMemoryStream s(data);
    s.SetPosition(2);
    EXPECT_EQ(TGIFGraphic::CanReadStream(s), c.expected) << c.head << " " << c.size;
    // Detection must put the position back, so that a following reader starts at the same byte.
    EXPECT_EQ(s.Position(), 2);
  }
}

// The file test reads the same first bytes as the stream test: a file of 22 bytes or
// fewer is no GIF.
TEST(GifGraphic, CanReadFile) {
  const test::TTempDir dir("morvane-gif");
  Bytes cut = MakeGif({});
  cut.resize(20);
  EXPECT_FALSE(TGIFGraphic::CanReadFile(dir.Write("cut.gif", cut))) << "22 bytes or fewer";
  EXPECT_TRUE(TGIFGraphic::CanReadFile(dir.Write("whole.gif", MakeGif({}))));
}

TEST(GifGraphic, ImageProperties) {
  struct Case {
    const char* name;
    TGifLayout layout;
    std::uint32_t version, width, height;
    std::uint8_t sampleBits;
    bool local, interlaced;
  };
  TGifLayout zeroSize;
  zeroSize.Width = 0;
  zeroSize.Height = 0;
  zeroSize.ScreenWidth = 9;
  zeroSize.ScreenHeight = 7;
  // 9 x 7 = 63 values, to fill the image at the size it takes from the screen.
  zeroSize.Pixels = Bytes(63, 1);
  TGifLayout local;
  local.GlobalTable = 7;
  local.LocalTable = 0;
  local.Interlaced = true;
  TGifLayout noTable;
  noTable.GlobalTable = -1;
  TGifLayout noImage;
  noImage.WithImage = false;
  noImage.GlobalTable = 3;
  TGifLayout old;
  old.Signature = "GIF87a";
  old.GlobalTable = 2;
  // A table field of n stands for 2^(n+1) entries, and the expected sample bits are n + 1: 2 gives
  // 3 bits, the local table's 0 gives 1 and overrides the global 7. Without a table 8 bits are
  // reported.
  const Case cases[] = {
      {"GIF87a", old, 87, 4, 3, 3, false, false},
      {"size 0 takes the screen's", zeroSize, 89, 9, 7, 2, false, false},
      {"local table", local, 89, 4, 3, 1, true, true},
      {"no table", noTable, 89, 4, 3, 8, false, false},
      {"no image", noImage, 89, 0, 0, 4, false, false},
  };
  for (const auto& c : cases) {
    const TImageProperties p = Info(MakeGif(c.layout));
    EXPECT_EQ(p.FormatVersion, c.version) << c.name;
    EXPECT_EQ(p.ImageWidth, c.width) << c.name;
    EXPECT_EQ(p.ImageHeight, c.height) << c.name;
    EXPECT_EQ(p.SampleBits, c.sampleBits) << c.name;
    EXPECT_EQ(p.PixelBits, c.sampleBits) << c.name;
    EXPECT_EQ(p.SampleCount, 1) << c.name;
    EXPECT_EQ(p.Scheme, lyIndexed) << c.name;
    EXPECT_EQ(p.CompressionKind, ckLZW) << c.name;
    EXPECT_EQ(p.HasLocalPalette, c.local) << c.name;
    EXPECT_EQ(p.IsInterlaced, c.interlaced) << c.name;
    EXPECT_EQ(p.SourceGamma, 1.0f) << c.name;
    EXPECT_TRUE(p.Flags.Empty() && !p.WithAlpha && p.FilterMethod == 0) << c.name;
  }
}

TEST(GifGraphic, LoadsTheFirstImageWithTheGlobalPalette) {
  TGIFGraphic gif;
  Load(gif, MakeGif({}));
  EXPECT_EQ(gif.Width(), 4);
  EXPECT_EQ(gif.Height(), 3);
  EXPECT_EQ(gif.PixelFormat(), pf8bit);
  ASSERT_EQ(gif.Palette().size(), 4u);
  EXPECT_EQ(gif.Palette()[3], (TPaletteEntry{3, 6, 252, 0}));
  EXPECT_EQ(Row(gif, 0), (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(Row(gif, 2), (Bytes{0, 1, 2, 3}));
  // The default pixels repeat 0 to 3 in each row, so x = 1 holds index 1, whose palette entry is
  // (1, 2, 254).
  EXPECT_EQ(gif.Pixel(1, 1), RGBColor(1, 2, 254));
  // A reader can be loaded again.
  TGifLayout other;
  other.Width = 2;
  other.Height = 2;
  Load(gif, MakeGif(other));
  EXPECT_EQ(gif.Width(), 2);
}

TEST(GifGraphic, LocalTableReplacesTheGlobalOne) {
  TGifLayout s;
  s.GlobalTable = 7;
  s.LocalTable = 0;
  s.Pixels = {0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0};
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  ASSERT_EQ(gif.Palette().size(), 2u);
  // The local table's colours are the global ones XOR 0x55, so an entry from the wrong table would
  // show.
  EXPECT_EQ(gif.Palette()[1], (TPaletteEntry{1 ^ 0x55, 2 ^ 0x55, 254 ^ 0x55, 0}));
  EXPECT_EQ(Row(gif, 0), (Bytes{0, 1, 1, 0}));
}

TEST(GifGraphic, WithoutAColourTableTheDefaultPaletteStays) {
  TGifLayout s;
  s.GlobalTable = -1;
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  EXPECT_EQ(gif.Palette(), DefaultPaletteFor(pf8bit));
}

TEST(GifGraphic, ValuesBeyondThePaletteAreKeptAndShowBlack) {
  TGifLayout s;
  s.GlobalTable = 0;  // two entries; the data uses 0 to 3
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  // The indices are stored unchanged; only the colour lookup below falls back to black.
  EXPECT_EQ(Row(gif, 0), (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(gif.Pixel(3, 0), clBlack);
}

TEST(GifGraphic, ExtensionsBeforeTheImageAreSkipped) {
  TGifLayout s;
  s.BeforeImage = Extension(0xFF, {Bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, Bytes{1, 0, 0}});
  // Graphic control: its transparency index (1) has no effect.
  for (std::uint8_t b : Bytes{0x21, 0xF9, 4, 0x01, 0, 0, 1, 0}) s.BeforeImage.push_back(b);
  // The payload holds 0x2C, 0x3B and 0x21, the bytes that open a descriptor, end the file and open
  // an extension. A reader scanning the payload instead of skipping by block length would go
  // astray. The second block has the maximum length of 255.
  for (std::uint8_t b : Extension(0xFE, {Bytes{'h', 'i', 0x2C, 0x3B}, Bytes(255, 0x21)})) s.BeforeImage.push_back(b);
  // Plain text: a 12-byte header block, then text sub-blocks.
  Bytes plain{0x21, 0x01, 12};
  plain.resize(plain.size() + 12, 0x2C);
  for (std::uint8_t b : Bytes{3, 'a', 0x3B, 'c', 0}) plain.push_back(b);
  s.BeforeImage.insert(s.BeforeImage.end(), plain.begin(), plain.end());
  s.BeforeImage.insert(s.BeforeImage.end(), {0x00, 0x17});  // stray bytes
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  EXPECT_EQ(gif.Width(), 4);
  EXPECT_EQ(Row(gif, 1), (Bytes{0, 1, 2, 3}));
  EXPECT_FALSE(gif.Transparent());
}

TEST(GifGraphic, UnknownExtensionBytesAreLookedAtOneByOne) {
  // Label 0x99: not skipped as a whole; the 0x3B inside it is taken for the trailer.
  TGifLayout s;
  // The bytes are 21 99 03 01 3B 02 00. After the label the reader passes 03 and 01, then stops at
  // 3B before it reaches the image.
  s.BeforeImage = Extension(0x99, {Bytes{1, 0x3B, 2}});
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  EXPECT_TRUE(gif.Empty());
  // An extension labelled 0x2C is taken for an image descriptor.
  TGifLayout t;
  t.WithImage = false;
  t.Trailer = false;
  Bytes file = MakeGif(t);
  const Bytes image = MakeGif({});
  file.push_back(0x21);
  // Offset 25 is the end of header, screen and the four-entry table. The lone 0x21 pushed before
  // it makes the descriptor's 0x2C sit where a label belongs.
  file.insert(file.end(), image.begin() + 6 + 7 + 12, image.end());  // 0x2C descriptor onwards
  TGIFGraphic gif2;
  Load(gif2, file);
  EXPECT_EQ(gif2.Width(), 4);
}

TEST(GifGraphic, AnimationYieldsTheFirstFrameAtItsOwnSize) {
  TGifLayout s;
  s.ScreenWidth = 20;
  s.ScreenHeight = 10;
  TGifLayout second;
  second.Width = 20;
  second.Height = 10;
  second.Pixels = Bytes(200, 3);
  const Bytes frame2 = MakeGif(second);
  // Takes the second frame from its descriptor up to, but not including, its trailer; otherwise
  // the file would end twice.
  s.AfterImage.assign(frame2.begin() + 6 + 7 + 12, frame2.end() - 1);
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  EXPECT_EQ(gif.Width(), 4);
  EXPECT_EQ(gif.Height(), 3);
  EXPECT_EQ(Row(gif, 0), (Bytes{0, 1, 2, 3}));
}

TEST(GifGraphic, NoImageBeforeTheTrailerGivesAnEmpty8BitBitmap) {
  TGifLayout s;
  s.WithImage = false;
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  EXPECT_TRUE(gif.Empty());
  EXPECT_EQ(gif.PixelFormat(), pf8bit);
  // The global table is applied even though no image follows it.
  EXPECT_EQ(gif.Palette().size(), 4u);
}

TEST(GifGraphic, ImageOfHeightZeroHasNoRows) {
  TGifLayout s;
  s.Height = 0;
  // A zero image height is replaced by the screen's, so the screen height must be 0 too for the
  // bitmap to have no rows.
  s.ScreenHeight = 0;
  s.Pixels = Bytes{};
  s.Pixels.push_back(0);  // the encoder wants at least one value
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  EXPECT_EQ(gif.Height(), 0);
  EXPECT_TRUE(gif.Empty());
}

TEST(GifGraphic, InterlacedRowsComeOutInOrder) {
  // Small heights leave later passes empty: height 1 has rows only in the first pass, and height 5
  // is stored as rows 0, 4, 2, 1, 3.
  for (unsigned height : {1u, 2u, 3u, 5u, 8u, 13u, 29u}) {
    TGifLayout s;
    s.Width = 3;
    s.Height = height;
    s.Interlaced = true;
    s.GlobalTable = 7;
    // Row numbers run up to 28, beyond the four values of the default layout, so table and code
    // size are widened to 8 bits.
    s.MinCodeSize = 8;
    // Stored order: pass by pass; each row filled with its bitmap row number.
    for (unsigned first : {0u, 4u, 2u, 1u}) {
      const unsigned step = first == 0 ? 8 : first == 4 ? 8 : first == 2 ? 4 : 2;
      for (unsigned y = first; y < height; y += step) s.Pixels.insert(s.Pixels.end(), 3, static_cast<std::uint8_t>(y));
    }
    TGIFGraphic gif;
    Load(gif, MakeGif(s));
    ASSERT_EQ(gif.Height(), static_cast<std::int32_t>(height));
    for (std::int32_t y = 0; y < gif.Height(); ++y)
      EXPECT_EQ(Row(gif, y), Bytes(3, static_cast<std::uint8_t>(y))) << height << " row " << y;
  }
}

// One recorded progress call; the defaulted comparison lets whole sequences be checked, order
// included.
struct TNote {
  TProgressStage Stage;
  int Percent;
  TRect Band;
  std::string Message;
  friend bool operator==(const TNote&, const TNote&) = default;
};

std::vector<TNote> Notes(const Bytes& file) {
  TGIFGraphic gif;
  std::vector<TNote> notes;
  gif.OnProgress = [&](TBitmap* sender, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect& r,
                       const std::string& msg) {
    EXPECT_EQ(sender, &gif);
    // Only the running stage may ask for a redraw; this is checked on every call, whatever the
    // test compares afterwards.
    EXPECT_EQ(redraw, stage == psRunning);
    notes.push_back({stage, percent, r, msg});
  };
  Load(gif, file);
  return notes;
}

TEST(GifGraphic, ProgressOfAPlainImage) {
  // Three stages, each closed by its own ending call. Running percentages are row x 100 / 3,
  // rounded: 0, 33, 67. Each band is one row high, and the last ending call carries the band just
  // below the image.
  const std::vector<TNote> expected{
      {psStarting, 0, {0, 0, 4, 1}, "Preparing..."}, {psEnding, 0, {0, 0, 4, 1}, ""},
      {psStarting, 0, {0, 0, 4, 1}, "Loading data..."}, {psEnding, 0, {0, 0, 4, 1}, ""},
      {psStarting, 0, {0, 0, 4, 1}, "Transfering..."}, {psRunning, 0, {0, 0, 4, 1}, ""},
      {psRunning, 33, {0, 1, 4, 2}, ""}, {psRunning, 67, {0, 2, 4, 3}, ""},
      {psEnding, 0, {0, 3, 4, 4}, ""}};
  EXPECT_EQ(Notes(MakeGif({})), expected);
}

TEST(GifGraphic, ProgressOfAnInterlacedImageComesInTheLastPass) {
  TGifLayout s;
  s.Height = 6;
  s.Interlaced = true;
  s.Pixels = Bytes(24, 1);
  const auto notes = Notes(MakeGif(s));
  std::vector<TNote> running;
  for (const auto& n : notes)
    if (n.Stage == psRunning) running.push_back(n);
  // Last pass: rows 1, 3, 5 -> (row + 2) x 100 / 6.
  const std::vector<TNote> expected{{psRunning, 50, {0, 0, 4, 1}, ""},
                                    {psRunning, 83, {0, 1, 4, 2}, ""},
                                    {psRunning, 117, {0, 2, 4, 3}, ""}};
  EXPECT_EQ(running, expected);
  EXPECT_EQ(notes.back().Stage, psEnding);
}

TEST(GifGraphic, NotAGif) {
  EXPECT_EQ(MessageOf<EInvalidGraphic>(Bytes{'G', 'I', 'X', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B}),
            "Cannot load image. Invalid or unexpected GIF image format.");
}

TEST(GifGraphic, VersionThatIsNoIntegerFails) {
  for (const char* sig : {"GIF8xa", "GIF  a", "GIF$ga"}) {
    TGifLayout s;
    s.Signature = sig;
    // The version is the two characters after "GIF", so "GIF8xa" must be reported as '8x'.
    const std::string two(sig + 3, 2);
    EXPECT_EQ(MessageOf<EConvertError>(MakeGif(s)), "'" + two + "' is not a valid integer value");
  }
  struct Case {
    const char* sig;
    std::uint32_t version;
  } cases[] = {{"GIF89a", 89}, {"GIF 7a", 7}, {"GIF$Fa", 15}, {"GIFxaa", 10}, {"GIF-1a", 0xFFFFFFFFu}, {"GIF00b", 0}};
  for (const auto& c : cases) {
    TGifLayout s;
    s.Signature = c.sig;
    EXPECT_EQ(Info(MakeGif(s)).FormatVersion, c.version) << c.sig;
  }
}

TEST(GifGraphic, FileEndingBeforeTheImageDataFailsWithTheStreamReadError) {
  TGifLayout s;
  s.BeforeImage = Extension(0xFE, {Bytes{'x'}});
  const Bytes file = MakeGif(s);
  // header 6, screen 7, table 12, comment 5, descriptor 10: the code size byte is at 40.
  for (std::size_t cut : {3u, 6u, 10u, 13u, 20u, 25u, 28u, 30u, 35u, 40u}) {
    const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(MessageOf<EReadError>(part), "Stream-Lesefehler") << cut;
  }
}

TEST(GifGraphic, FileEndingInsideTheImageDataLoadsAtFullSize) {
  TGifLayout s;
  s.Width = 40;
  s.Height = 30;
  s.GlobalTable = 7;
  s.MinCodeSize = 8;
  s.Chunk = 20;
  s.Pixels.resize(1200);
  // The values cycle through 0 to 250 with a period of 251, so neighbouring pixels differ and a
  // shifted row would not compare equal.
  for (std::size_t i = 0; i < 1200; ++i) s.Pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const Bytes file = MakeGif(s);
  for (std::size_t drop : {2u, 10u, 30u, 200u}) {
    const Bytes part(file.begin(), file.end() - static_cast<std::ptrdiff_t>(drop));
    TGIFGraphic gif;
    Load(gif, part);
    EXPECT_EQ(gif.Width(), 40);
    EXPECT_EQ(gif.Height(), 30);
    EXPECT_EQ(Row(gif, 0), Bytes(s.Pixels.begin(), s.Pixels.begin() + 40));
    // Only the largest cut is sure to remove the codes of the last row; with smaller ones just the
    // size and the first row are checked.
    if (drop >= 200) {
      EXPECT_EQ(Row(gif, 29), Bytes(40, 0)) << "pixels the data never reaches are 0";
    }
  }
}

TEST(GifGraphic, CodeSizesTheDecoderCannotServeGiveAZeroImage) {
  TGifLayout s;
  TGIFGraphic gif;
  Bytes file = MakeGif(s);
  // Header, screen, table and the 10-byte descriptor put this byte at offset 35. With 12 the load
  // still succeeds at full size, but each pixel stays 0.
  file[6 + 7 + 12 + 10] = 12;  // the minimum code size byte
  Load(gif, file);
  EXPECT_EQ(gif.Width(), 4);
  for (std::int32_t y = 0; y < 3; ++y) EXPECT_EQ(Row(gif, y), Bytes(4, 0));
}

TEST(GifGraphic, HugeDimensionsAreRefusedBeforeAllocating) {
  TGifLayout s;
  s.Width = 65535;
  s.Height = 65535;
  // Only 16 values back a claimed 65535 x 65535 image, about 4.3 billion pixels, so the refusal
  // has to come from the dimensions.
  s.Pixels = Bytes(16, 0);
  EXPECT_EQ(MessageOf<EOutOfResources>(MakeGif(s)), "Ungültige Bildgröße");
}

TEST(GifGraphic, DataLongerThanTheImageIsCut) {
  TGifLayout s;
  // 600 values for 12 pixels; the surplus must neither fail the load nor disturb the last row.
  s.Pixels = Bytes(4 * 3 * 50, 2);  // far more than 4 x 3
  TGIFGraphic gif;
  Load(gif, MakeGif(s));
  EXPECT_EQ(Row(gif, 2), Bytes(4, 2));
}

}  // namespace
}  // namespace morvane
