// The reader base: image properties, assignment, class operations, the loading frame
// with its progress notifications, and the byte-order helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "GraphicEx.h"
#include "GraphicStrings.h"
#include "TempDir.h"

namespace morvane {
namespace {

// One recorded progress notification. The defaulted equality lets a test compare a whole recorded
// sequence with an expected one, so a wrong order, band or message fails as surely as a wrong
// count.
struct TNote {
  TProgressStage Stage;
  int Percent;
  bool Redraw;
  TRect Band;
  std::string Message;
  friend bool operator==(const TNote&, const TNote&) = default;
};


// A reader of a made-up format "TST": the signature, then width and height bytes; rows
// follow as one byte per pixel.
class TTestReader : public TGraphicExGraphic {
public:
  // Peeks at the signature and puts the position back whether or not it matches, so a later load
  // starts at the same byte. A stream with fewer than three bytes left gives false.
  static bool CanReadStream(TStream& stream) {
    const auto pos = stream.Position();
    char sig[3] = {};
    const bool ok = stream.Read(sig, 3) == 3 && std::string(sig, 3) == "TST";
    stream.SetPosition(pos);
    return ok;
  }
  // Static functions cannot be overridden, so the class is passed as a template argument to have
  // its own check used.
  static bool CanReadFile(const std::string& f) { return CanReadFileAs<TTestReader>(f); }
  // The base call comes first because it resets the record; its false result is ignored. A short
  // or foreign header therefore returns false with no size left over from an earlier picture.
  bool ReadImageInfo(TStream& stream, std::uint32_t imageIndex) override {
    TGraphicExGraphic::ReadImageInfo(stream, imageIndex);
    char sig[5] = {};
    if (stream.Read(sig, 5) != 5 || std::string(sig, 3) != "TST") return false;
    // The cast through an unsigned byte matters where char is signed: a width byte of 200 would
    // otherwise become -56 and then a huge unsigned width.
    FImageInfo.ImageWidth = static_cast<std::uint8_t>(sig[3]);
    FImageInfo.ImageHeight = static_cast<std::uint8_t>(sig[4]);
    return true;
  }
  void LoadFromStream(TStream& stream) override {
    StartLoading(stream, "PNG");
    // Counted from where the picture began, not from the start of the stream. With two bytes in
    // front of the signature the pixels start at 2 + 5 = 7.
    stream.SetPosition(FStartPosition + 5);
    StartProgress();
    NextStage(GraphicStrings::STransfering);
    // The bitmap needs its size before ScanLine can hand out rows to read into.
    NewImage(static_cast<std::int32_t>(FImageInfo.ImageWidth), static_cast<std::int32_t>(FImageInfo.ImageHeight),
             pf8bit, true);
    for (std::int32_t y = 0; y < Height(); ++y) {
      // One byte per pixel matches pf8bit, so a row goes into the bitmap without conversion.
      stream.ReadBuffer(ScanLine(y), static_cast<std::size_t>(Width()));
      RowProgress(y, Height());
    }
    StageProgress(psEnding);
  }
  TImageProperties& Info() { return FImageInfo; }
  TStream* Input() const { return FInputStream; }
};

// The handler keeps a reference to the vector, so the vector must still exist whenever the bitmap
// reports progress.
void Listen(TBitmap& bitmap, std::vector<TNote>& notes) {
  bitmap.OnProgress = [&notes](TBitmap*, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect& r,
                               const std::string& msg) { notes.push_back({stage, percent, redraw, r, msg}); };
}

TEST(ReaderBase, EnumerationValuesAreFixed) {
  EXPECT_EQ(ifBigEndian, 1);
  EXPECT_EQ(ifGammaApplied, 2);
  EXPECT_EQ(ckUnknown, 0);
  EXPECT_EQ(ckLZW, 1);
  EXPECT_EQ(ckDeflate, 2);
  EXPECT_EQ(sizeof(TImageFlags), 1u);
  EXPECT_EQ(sizeof(TCompressionKind), 1u);
}

TEST(ReaderBase, ANewReaderIsAnEmptyBitmapWithAResetRecord) {
  TTestReader reader;
  EXPECT_TRUE(reader.Empty());
  EXPECT_EQ(reader.PixelFormat(), pfDevice);
  EXPECT_TRUE(reader.Palette().empty());
  EXPECT_EQ(reader.ImageProperties(), TImageProperties{});
  EXPECT_EQ(reader.ImageProperties().SourceGamma, 1.0f);
  reader.ColorManager().SetSourceLayout(lyRGB);  // it has a colour manager of its own
  EXPECT_EQ(reader.ColorManager().SourceLayout(), lyRGB);
}

TEST(ReaderBase, BaseReadImageInfoResetsTheRecordAndAnswersFalse) {
  TTestReader reader;
  auto& info = reader.Info();
  info.FormatVersion = 89;
  info.Flags.Include(ifBigEndian);
  info.ImageWidth = info.ImageHeight = 7;
  info.Scheme = lyRGBA;
  info.SampleBits = info.SampleCount = info.PixelBits = 3;
  info.CompressionKind = ckDeflate;
  info.SourceGamma = 0.45f;
  info.IsInterlaced = info.WithAlpha = info.HasLocalPalette = true;
  info.FilterMethod = 1;
  TMemoryStream stream;
  // The qualified call bypasses the override, which would go on to read a signature. Every field
  // was given a non-default value above, so one that the reset misses shows up below.
  EXPECT_FALSE(reader.TGraphicExGraphic::ReadImageInfo(stream, 0));
  const TImageProperties& r = reader.ImageProperties();
  EXPECT_EQ(r.FormatVersion, 0u);
  EXPECT_TRUE(r.Flags.Empty());
  EXPECT_EQ(r.ImageWidth + r.ImageHeight, 0u);
  EXPECT_EQ(r.Scheme, lyUnknown);
  EXPECT_EQ(r.SampleBits + r.SampleCount + r.PixelBits + r.FilterMethod, 0);
  EXPECT_EQ(r.CompressionKind, ckUnknown);
  EXPECT_EQ(r.SourceGamma, 1.0f);
  EXPECT_FALSE(r.IsInterlaced || r.WithAlpha || r.HasLocalPalette);
}

TEST(ReaderBase, AssignFromAPlainBitmapKeepsTheImageProperties) {
  TTestReader reader;
  reader.Info().FormatVersion = 87;
  TBitmap plain;
  plain.SetPixelFormat(pf24bit);
  plain.SetSize(3, 2);
  plain.SetPixel(1, 1, RGBColor(10, 20, 30));
  reader.Assign(plain);
  EXPECT_EQ(reader.ImageProperties().FormatVersion, 87u);
  EXPECT_EQ(reader.Width(), 3);
  EXPECT_EQ(reader.PixelFormat(), pf24bit);
  EXPECT_EQ(reader.Pixel(1, 1), RGBColor(10, 20, 30));
}

TEST(ReaderBase, AssignFromAnotherReaderCopiesImageAndProperties) {
  TTestReader a, b;
  TMemoryStream s(std::vector<std::uint8_t>{'T', 'S', 'T', 2, 1, 9, 8});
  a.LoadFromStream(s);
  // Loading never sets this field, so it is set by hand to give the comparison a value that a
  // fresh record would not have.
  a.Info().FormatVersion = 89;
  b.Assign(a);
  EXPECT_EQ(b.ImageProperties(), a.ImageProperties());
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.ConstScanLine(0)[1], 8);
  // A reader is also a bitmap that others take over.
  TBitmap plain;
  plain.Assign(a);
  EXPECT_EQ(plain.Width(), 2);
}

TEST(ReaderBase, ClassOperations) {
  TMemoryStream s(std::vector<std::uint8_t>{'T', 'S', 'T', 1, 1, 0});
  EXPECT_FALSE(TGraphicExGraphic::CanReadStream(s));
  EXPECT_TRUE(TTestReader::CanReadStream(s));
  EXPECT_EQ(s.Position(), 0);
  const test::TTempDir dir("morvane-readerbase");
  const std::string missing = dir.File("no-such-picture.tst");
  try {
    TTestReader::CanReadFile(missing);
    FAIL() << "a file that cannot be opened raises";
  } catch (const EFOpenError& e) {
    // The expected text is built from the expanded path and the system's own wording, since both
    // depend on where the test runs.
    EXPECT_EQ(e.Message(), FormatMessage(PlatformStrings::SFOpenErrorEx,
                                         {ExpandFileName(missing), SystemErrorText(ENOENT)}));
  }
  const std::string file = dir.Write("reader-base.tst", {'T', 'S', 'T', 1, 1, 7});
  EXPECT_TRUE(TTestReader::CanReadFile(file));
  EXPECT_FALSE(TGraphicExGraphic::CanReadFile(file));
  TTestReader reader;
  reader.LoadFromFile(file);
  EXPECT_EQ(reader.ConstScanLine(0)[0], 7);
}

TEST(ReaderBase, StreamOfAnotherFormatFailsWithTheFormatNameFilledIn) {
  TTestReader reader;
  // The reader gets a picture first; otherwise the check for an empty bitmap after the failure
  // would prove nothing.
  reader.SetPixelFormat(pf24bit);
  reader.SetSize(5, 5);
  TMemoryStream s(std::vector<std::uint8_t>{'X', 'Y', 'Z', 1, 1, 0});
  try {
    reader.LoadFromStream(s);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected PNG image format.");
  }
  EXPECT_TRUE(reader.Empty()) << "the bitmap was emptied first";
}

TEST(ReaderBase, LoadingFrameNotifiesStagesAndRows) {
  TTestReader reader;
  std::vector<TNote> notes;
  Listen(reader, notes);
  std::vector<std::uint8_t> data{0, 0, 'T', 'S', 'T', 2, 3, 1, 2, 3, 4, 5, 6};
  TMemoryStream s(data);
  s.SetPosition(2);
  reader.LoadFromStream(s);
  EXPECT_EQ(reader.StartPosition(), 2);
  EXPECT_EQ(reader.Input(), &s);
  // Three rows report 0, 33 and 67 because the row index is passed before it is advanced: 1 of 3
  // is 33.3 and 2 of 3 is 66.7. Each row moves the band down by one, so the closing note carries
  // the band from 3 to 4, just below the picture.
  const std::vector<TNote> expected{
      {psStarting, 0, false, {0, 0, 2, 1}, "Preparing..."},
      {psEnding, 0, false, {0, 0, 2, 1}, ""},
      {psStarting, 0, false, {0, 0, 2, 1}, "Transfering..."},
      {psRunning, 0, true, {0, 0, 2, 1}, ""},
      {psRunning, 33, true, {0, 1, 2, 2}, ""},
      {psRunning, 67, true, {0, 2, 2, 3}, ""},
      {psEnding, 0, false, {0, 3, 2, 4}, ""},
  };
  EXPECT_EQ(notes, expected);
}

TEST(ReaderBase, RowPercentRoundsHalvesUpward) {
  // 1 of 8 rows is 12.5 %; 5 of 8 is 62.5 %; 9 of 8 (an interlaced last pass) is 112.5 %.
  struct TProbe : TTestReader {
    void Row(std::int64_t n, std::int64_t h) { RowProgress(n, h); }
  } probe;
  std::vector<TNote> notes;
  Listen(probe, notes);
  // Rounding halves to even would give 12, 62 and 112, so each of the first three values tells the
  // two rules apart. The third also shows that percentages above 100 are not cut off, and the last
  // is exact.
  for (int n : {1, 5, 9, 8}) probe.Row(n, 8);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].Percent, 13);
  EXPECT_EQ(notes[1].Percent, 63);
  EXPECT_EQ(notes[2].Percent, 113);
  EXPECT_EQ(notes[3].Percent, 100);
}

TEST(ReaderBase, BigEndianHelpers) {
  const std::uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x01, 0x02};
  EXPECT_EQ(ReadBE32(bytes), 0x12345678u);
  std::uint32_t run[2];
  std::memcpy(run, bytes, 8);
  // SwapLong returns its result and leaves the array alone, so SwapLongs below still starts from
  // the original byte order. The expected values hold on a little-endian machine, where the copied
  // first word reads 0x78563412.
  EXPECT_EQ(SwapLong(run[0]), 0x12345678u);
  SwapLongs(run, 2);
  EXPECT_EQ(run[0], 0x12345678u);
  EXPECT_EQ(run[1], 0x00000102u);
}

}  // namespace
}  // namespace morvane
