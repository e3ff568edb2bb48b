// The metafile class and the converter's metafile loader: header checks, sizes, playing
// into a bitmap, and the public corpus against its reference renderings.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <functional>

#include "Exceptions.h"
#include "Metafile.h"
#include "PkToIconConverter.h"
#include "TempDir.h"
#include "WmfWriter.h"

namespace morvane {
namespace {

using test::ReadFile;
using test::TWmfWriter;

const std::string kCorpus = test::FixtureDir().string();
constexpr TColor kBlue = RGBColor(0, 0, 255), kRed = RGBColor(255, 0, 0), kGreen = RGBColor(0, 255, 0);
constexpr TColor kPrefill = RGBColor(10, 200, 30);
constexpr int kSolid = 0, kNullPen = 5, kAlternate = 1, kWinding = 2;

void LoadBytes(TMetafile& metafile, const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  metafile.LoadFromStream(stream);
}

// Plays the metafile into a bitmap of its own size that was filled with kPrefill.
std::unique_ptr<TBitmap> Play(const std::vector<std::uint8_t>& bytes, TPixelFormat format = pfDevice) {
  TMetafile metafile;
  LoadBytes(metafile, bytes);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(metafile.Width(), metafile.Height());
  bitmap->FillRect(TRect{0, 0, metafile.Width(), metafile.Height()}, kPrefill);
  metafile.Draw(*bitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
  return bitmap;
}

// A five-pointed star drawn in one stroke: its middle is inside for the winding rule and
// outside for the alternate rule.
std::vector<std::pair<int, int>> Star(int cx, int cy, int r) {
  std::vector<std::pair<int, int>> points;
  for (int k = 0; k < 5; ++k) {
    const double a = (-90.0 + 144.0 * k) * M_PI / 180.0;
    points.emplace_back(cx + static_cast<int>(std::lround(r * std::cos(a))), cy + static_cast<int>(std::lround(r * std::sin(a))));
  }
  return points;
}

TEST(MulDiv, RoundsToNearestWithHalvesAwayFromZero) {
  struct Case { std::int32_t a, b, c, expected; };
  const Case cases[] = {
      {100, 2540, 96, 2646}, {2646, 96, 2540, 100}, {1, 1, 2, 1}, {-1, 1, 2, -1}, {3, 1, 2, 2},
      {-3, 1, 2, -2}, {5, 1, 3, 2}, {7, -1, 2, -4}, {1, 1, 0, -1}, {0x7FFFFFFF, 2, 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

TEST(Metafile, SizeFromFrameAndUnitsPerInch) {
  struct Case { int left, top, right, bottom, inch, mmWidth, mmHeight, width, height; };
  const Case cases[] = {
      {0, 0, 100, 100, 96, 2646, 2646, 100, 100},
      {-50, -20, 50, 80, 1000, 254, 254, 10, 10},
      {0, 0, 1440, 720, 1440, 2540, 1270, 96, 48},
      {0, 0, 960, 480, 0, 25400, 12700, 960, 480},  // 0 units per inch counts as 96
      {0, 0, 1, 1, 2540, 1, 1, 0, 0},                // too small for one pixel: an empty picture
  };
  for (const auto& c : cases) {
    TWmfWriter w;
    TMetafile metafile;
    LoadBytes(metafile, w.Build(c.left, c.top, c.right, c.bottom, c.inch));
    EXPECT_EQ(metafile.MMWidth(), c.mmWidth);
    EXPECT_EQ(metafile.MMHeight(), c.mmHeight);
    EXPECT_EQ(metafile.Width(), c.width);
    EXPECT_EQ(metafile.Height(), c.height);
  }
}

TEST(Metafile, DrawsRectangleEllipseAndPolygonsInBothFillModes) {
  TWmfWriter w;
  w.SetWindowOrg(0, 0);
  w.SetWindowExt(100, 100);
  const int pen = w.CreatePen(kSolid, 0, TWmfWriter::RGB(0, 0, 0));
  const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
  w.Select(pen);
  w.Select(red);
  w.Rectangle(10, 10, 40, 30);
  const int noPen = w.CreatePen(kNullPen, 0, 0);
  const int green = w.CreateBrush(kSolid, TWmfWriter::RGB(0, 255, 0));
  w.Select(noPen);
  w.Select(green);
  w.Ellipse(50, 10, 90, 50);
  const int blue = w.CreateBrush(kSolid, TWmfWriter::RGB(0, 0, 255));
  w.Select(blue);
  w.SetPolyFillMode(kAlternate);
  w.Polygon(Star(25, 75, 22));
  w.SetPolyFillMode(kWinding);
  w.Polygon(Star(75, 75, 22));
  auto b = Play(w.Build(0, 0, 100, 100, 96));
  ASSERT_EQ(b->Width(), 100);
  ASSERT_EQ(b->Height(), 100);

  // Rectangle: red inside, a one-pixel black outline on its outermost pixels.
  EXPECT_EQ(b->Pixel(25, 20), kRed);
  EXPECT_EQ(b->Pixel(10, 20), clBlack);
  EXPECT_EQ(b->Pixel(39, 20), clBlack);
  EXPECT_EQ(b->Pixel(25, 10), clBlack);
  EXPECT_EQ(b->Pixel(25, 29), clBlack);
  EXPECT_EQ(b->Pixel(40, 20), kPrefill);
  EXPECT_EQ(b->Pixel(25, 30), kPrefill);
  EXPECT_EQ(b->Pixel(9, 20), kPrefill);
  // Ellipse: filled, corners of its box untouched.
  EXPECT_EQ(b->Pixel(70, 30), kGreen);
  EXPECT_EQ(b->Pixel(55, 30), kGreen);
  EXPECT_EQ(b->Pixel(51, 11), kPrefill);
  EXPECT_EQ(b->Pixel(88, 48), kPrefill);
  // Stars: the tips are filled in both modes, the middle only with the winding rule.
  EXPECT_EQ(b->Pixel(25, 60), kBlue);
  EXPECT_EQ(b->Pixel(75, 60), kBlue);
  EXPECT_EQ(b->Pixel(25, 76), kPrefill);
  EXPECT_EQ(b->Pixel(75, 76), kBlue);
  EXPECT_EQ(b->Pixel(2, 98), kPrefill);
}

TEST(Metafile, DrawsTextInTheTextColour) {
  TWmfWriter w;
  w.SetWindowExt(100, 100);
  const int font = w.CreateFont(-30, "Arial", 700);
  w.Select(font);
  w.SetBkMode(1);
  w.SetTextColor(TWmfWriter::RGB(0, 0, 255));
  w.TextOut(10, 10, "HH");
  auto b = Play(w.Build(0, 0, 100, 100, 96));
  int inside = 0, outside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const TColor c = b->Pixel(x, y);
      if (c == kPrefill) continue;
      const bool box = x >= 8 && x < 60 && y >= 8 && y < 45;
      (box ? inside : outside)++;
      if (box && c != kBlue) {
        EXPECT_GT(GetBValue(c), GetRValue(c)) << x << "," << y;  // anti-aliased edges
      }
    }
  EXPECT_GT(inside, 150);
  EXPECT_EQ(outside, 0);
}

// Where the frame lands: the metafile's window when it sets one (here flipped, scaled,
// or under the anisotropic map mode), else the header's bounding box.
TEST(Metafile, MapsWindowOrBoundingBoxOntoTheRectangle) {
  struct Case {
    const char* name;
    std::function<void(TWmfWriter&)> setup;
    int left, top, right, bottom;  // frame
    int rl, rt, rr, rb;            // rectangle in logical units
    int inX, inY, outX, outY;      // a pixel it paints, one it leaves
  };
  const Case cases[] = {
      {"bounding box with negative origin", [](TWmfWriter&) {}, -50, -50, 50, 50, 0, 0, 10, 10, 55, 55, 45, 45},
      {"window flipped vertically", [](TWmfWriter& w) { w.SetWindowOrg(0, 100); w.SetWindowExt(100, -100); },
       0, 0, 100, 100, 10, 10, 20, 20, 15, 85, 15, 15},
      {"window twice the frame", [](TWmfWriter& w) { w.SetWindowExt(200, 200); }, 0, 0, 100, 100, 20, 20, 60, 60,
       20, 20, 35, 35},
      {"anisotropic window", [](TWmfWriter& w) { w.SetMapMode(8); w.SetWindowOrg(0, 0); w.SetWindowExt(1000, 1000); },
       0, 0, 100, 100, 100, 100, 500, 500, 45, 45, 55, 55},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWmfWriter w;
    c.setup(w);
    const int noPen = w.CreatePen(kNullPen, 0, 0);
    const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
    w.Select(noPen);
    w.Select(red);
    w.Rectangle(c.rl, c.rt, c.rr, c.rb);
    auto b = Play(w.Build(c.left, c.top, c.right, c.bottom, 96));
    EXPECT_EQ(b->Pixel(c.inX, c.inY), kRed);
    EXPECT_EQ(b->Pixel(c.outX, c.outY), kPrefill);
  }
}

TEST(Metafile, DrawsIntoEveryPixelFormat) {
  TWmfWriter w;
  const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
  w.Select(red);
  w.Rectangle(20, 20, 80, 80);
  for (TPixelFormat format : {pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto b = Play(w.Build(0, 0, 100, 100, 96), format);
    EXPECT_EQ(b->PixelFormat(), format);
    const TColor inside = b->Pixel(50, 50);
    if (format == pf1bit) continue;  // black and white only: red and the fill both turn black
    EXPECT_GE(GetRValue(inside), 0xF0);
    EXPECT_LE(GetGValue(inside), 0x0F);
  }
}

// The first play uses the session of the load, later ones a new one: same pixels, and a
// rectangle elsewhere in a larger bitmap receives the picture scaled into it.
TEST(Metafile, PlaysAgainAndIntoAnyRectangle) {
  TMetafile metafile;
  LoadBytes(metafile, []{
    TWmfWriter w;
    const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
    const int noPen = w.CreatePen(kNullPen, 0, 0);
    w.Select(red);
    w.Select(noPen);
    w.Rectangle(0, 0, 50, 100);
    return w.Build(0, 0, 100, 100, 96);
  }());
  TBitmap first, second, larger;
  for (TBitmap* b : {&first, &second}) {
    b->SetSize(100, 100);
    metafile.Draw(*b, TRect{0, 0, 100, 100});
  }
  for (std::int32_t y = 0; y < 100; y += 7)
    for (std::int32_t x = 0; x < 100; x += 7) EXPECT_EQ(first.Pixel(x, y), second.Pixel(x, y));
  larger.SetSize(300, 300);
  metafile.Draw(larger, TRect{100, 100, 300, 300});
  EXPECT_EQ(larger.Pixel(150, 250), kRed);   // left half of the rectangle
  EXPECT_EQ(larger.Pixel(250, 250), clWhite);
  EXPECT_EQ(larger.Pixel(50, 50), clWhite);  // outside the rectangle
}

// The converter: the bitmap, emptied, takes the metafile's size in the display's format,
// and whatever the metafile does not paint is white, whatever picture came before.
TEST(LoadMetafileFile, UnpaintedAreaIsWhiteWhateverCameBefore) {
  TWmfWriter w;
  const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
  const int noPen = w.CreatePen(kNullPen, 0, 0);
  w.Select(red);
  w.Select(noPen);
  w.Rectangle(20, 20, 40, 40);
  const auto bytes = w.Build(0, 0, 100, 100, 96);
  const test::TTempDir dir("morvane-metafile");
  const std::string path = dir.Write("keep.wmf", bytes);
  struct Case { std::int32_t prevW, prevH; TPixelFormat format; };
  for (const Case& c : {Case{0, 0, pfDevice}, Case{150, 150, pfDevice}, Case{50, 60, pf24bit}, Case{70, 70, pf1bit}}) {
    TPic2Icon converter(path);
    TBitmap& bitmap = converter.Bitmap();
    bitmap.SetPixelFormat(c.format);
    bitmap.SetSize(c.prevW, c.prevH);
    bitmap.FillRect(TRect{0, 0, c.prevW, c.prevH}, kBlue);
    converter.LoadMetafileFile();
    EXPECT_EQ(bitmap.Width(), 100);
    EXPECT_EQ(bitmap.Height(), 100);
    EXPECT_EQ(bitmap.PixelFormat(), pfDevice);
    EXPECT_EQ(bitmap.Pixel(30, 30), kRed);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{45, 45}, std::pair{90, 90}})
      EXPECT_EQ(bitmap.Pixel(x, y), clWhite) << c.prevW << " " << x << "," << y;
  }
}

TEST(LoadMetafileFile, GetPictureDetectsAndLoadsTheMetafile) {
  TWmfWriter w;
  const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
  w.Select(red);
  w.Rectangle(0, 0, 50, 50);
  const auto bytes = w.Build(0, 0, 50, 40, 96);
  const test::TTempDir dir("morvane-metafile");
  TPic2Icon converter(dir.Write("kind.wmf", bytes));
  TBitmap* picture = converter.GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(converter.Kind(), picMetafile);
  EXPECT_EQ(picture->Width(), 50);
  EXPECT_EQ(picture->Height(), 40);
  EXPECT_EQ(picture->Pixel(25, 20), kRed);
}

std::vector<std::uint8_t> Valid() {
  TWmfWriter w;
  const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
  w.Select(red);
  w.Rectangle(20, 20, 80, 80);
  return w.Build(0, 0, 100, 100, 96);
}

TEST(Metafile, DamagedFilesFailWithTheMessage) {
  struct Case { const char* name; std::function<std::vector<std::uint8_t>()> make; };
  const Case cases[] = {
      {"empty", [] { return std::vector<std::uint8_t>{}; }},
      {"placeable header only", [] { auto b = Valid(); b.resize(22); return b; }},
      {"wrong key", [] { auto b = Valid(); b[0] ^= 1; return b; }},
      {"wrong checksum", [] { auto b = Valid(); b[20] ^= 1; return b; }},
      {"truncated inside a record", [] { auto b = Valid(); b.resize(b.size() - 10); return b; }},
      {"no end record", [] { TWmfWriter w; w.Rectangle(1, 1, 5, 5); return w.Build(0, 0, 100, 100, 96, false); }},
      {"record shorter than its own header", [] { TWmfWriter w; w.Raw(0x041B, {}); auto b = w.Build(0, 0, 100, 100, 96);
                                                  b[40] = 2; return b; }},
      {"record reaching beyond the file", [] { auto b = Valid(); b[b.size() - 20] = 0xFF; b[b.size() - 18] = 0x7F; return b; }},
      {"not a metafile header", [] { auto b = Valid(); b[22] = 7; return b; }},
      {"frame without width", [] { TWmfWriter w; return w.Build(10, 0, 10, 100, 96); }},
      {"frame upside down", [] { TWmfWriter w; return w.Build(0, 100, 100, 0, 96); }},
      {"picture beyond the bitmap cap", [] { TWmfWriter w; return w.Build(-32768, -32768, 32767, 32767, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMetafile metafile;
    LoadBytes(metafile, Valid());
    try {
      LoadBytes(metafile, c.make());
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Metadatei ist ungültig");
    }
    EXPECT_TRUE(metafile.Empty());
    EXPECT_EQ(metafile.Width(), 0);
  }
}

// Damage that libwmf would take at face value: our own header values are put right, and
// records libwmf cannot play end the picture there.
TEST(Metafile, DrawsWhatItCanOfDamagedRecords) {
  {
    auto b = Valid();
    b[22 + 12] = 0xFF;  // largest record: 4 Gi words
    b[22 + 13] = 0xFF;
    b[22 + 14] = 0xFF;
    b[22 + 15] = 0xFF;
    EXPECT_EQ(Play(b)->Pixel(50, 50), kRed);
  }
  {
    TWmfWriter w;
    const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
    w.Select(red);
    w.Rectangle(20, 20, 80, 80);
    w.Raw(0x0324, {40000, 1, 2});  // a polygon claiming far more points than it holds
    w.Rectangle(0, 0, 100, 100);
    auto b = Play(w.Build(0, 0, 100, 100, 96));
    EXPECT_EQ(b->Pixel(50, 50), kRed);
    EXPECT_EQ(b->Pixel(5, 5), kPrefill);
  }
}

// Hostile pictures: thousands of shapes covering the whole picture, far-reaching dashed
// lines and a long string in a huge font. Painting stops at a work limit proportional to
// the picture's area instead of keeping the program busy; what came first is drawn.
TEST(Metafile, HostileDrawingIsCutOff) {
  TWmfWriter w;
  w.SetWindowExt(1000, 1000);
  const int red = w.CreateBrush(kSolid, TWmfWriter::RGB(255, 0, 0));
  w.Select(red);
  w.Rectangle(0, 0, 1000, 1000);
  const int green = w.CreateBrush(kSolid, TWmfWriter::RGB(0, 255, 0));
  w.Select(green);
  for (int i = 0; i < 5000; ++i) w.Rectangle(-30000, -30000, 30000, 30000);
  const int dashed = w.CreatePen(1, 0, 0);
  w.Select(dashed);
  for (int i = 0; i < 200; ++i) w.Polygon({{-32000, -32000}, {32000, 32000}, {-32000, 32000}, {32000, -32000}});
  const int font = w.CreateFont(-30000, "Arial");
  w.Select(font);
  w.TextOut(0, 0, std::string(2000, 'W'));
  auto b = Play(w.Build(0, 0, 1000, 1000, 96));
  EXPECT_NE(b->Pixel(500, 500), kPrefill);
}

TEST(Metafile, OtherMetafileKindsAreRefused) {
  ASSERT_TRUE(std::filesystem::is_directory(kCorpus + "/wmf")) << "test data missing";
  for (const char* dir : {"/wmf/emf", "/wmf/non-placeable"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus + dir)) {
      SCOPED_TRACE(entry.path().string());
      TMetafile metafile;
      EXPECT_THROW(LoadBytes(metafile, ReadFile(entry.path().string())), EInvalidGraphic);
    }
  }
}

TEST(MetafileCorpus, PlaceableFilesLoadAtTheirSize) {
  ASSERT_TRUE(std::filesystem::is_directory(kCorpus + "/wmf/placeable")) << "test data missing";
  struct Case { const char* name; std::int32_t mmW, mmH, w, h; };
  const Case cases[] = {
      {"imagemagick_clock", 12977, 13094, 490, 495}, {"imagemagick_wizard", 12977, 16988, 490, 642},
      {"libgdiplus_test", 20361, 17160, 770, 649}, {"libuemf_test_libuemf_ref", 29699, 20999, 1122, 794},
      {"libwmf_2doorvan", 8415, 3057, 318, 116}, {"libwmf_Eg", 15875, 7925, 600, 300},
      {"libwmf_anim0002", 10441, 9636, 395, 364}, {"libwmf_ant", 5590, 3633, 211, 137},
      {"libwmf_arrow01", 4481, 4183, 169, 158}, {"libwmf_cell", 27918, 21628, 1055, 817},
      {"libwmf_fjftest", 21001, 29700, 794, 1123}, {"libwmf_formula1", 5874, 1085, 222, 41},
      {"libwmf_formula2", 4630, 1614, 175, 61}, {"libwmf_formula3", 17357, 1535, 656, 58},
      {"libwmf_formula4", 6482, 1852, 245, 70}, {"libwmf_fulltest", 27940, 21590, 1056, 816},
      {"libwmf_sample", 8004, 7183, 303, 271}, {"libwmf_sample2", 7927, 3416, 300, 129},
      {"pillow_drawing", 2898, 2898, 110, 110}, {"poi_60677", 44803, 30233, 1693, 1143},
      {"poi_64716_image1", 1625, 1095, 61, 41}, {"poi_64716_image2", 5152, 1306, 195, 49},
      {"poi_64716_image3", 11783, 13758, 445, 520}, {"poi_empty-polygon-close", 28399, 8043, 1073, 304},
      {"poi_santa", 4788, 5136, 181, 194},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMetafile metafile;
    LoadBytes(metafile, ReadFile(kCorpus + "/wmf/placeable/" + c.name + ".wmf"));
    EXPECT_EQ(metafile.MMWidth(), c.mmW);
    EXPECT_EQ(metafile.MMHeight(), c.mmH);
    EXPECT_EQ(metafile.Width(), c.w);
    EXPECT_EQ(metafile.Height(), c.h);
    TBitmap bitmap;
    bitmap.SetSize(c.w, c.h);
    metafile.Draw(bitmap, TRect{0, 0, c.w, c.h});
    // Something is painted: not every pixel is still white (the white-on-white polygons
    // of poi_empty-polygon-close are checked on black below).
    if (std::string(c.name) != "poi_empty-polygon-close") {
      int painted = 0;
      for (std::int32_t y = 0; y < c.h; y += 2)
        for (std::int32_t x = 0; x < c.w; x += 2) painted += bitmap.Pixel(x, y) != clWhite;
      EXPECT_GT(painted, 0);
    }
  }
}

TEST(MetafileCorpus, EmptyPolygonsAreSkippedAndTheRestDrawn) {
  const std::string path = kCorpus + "/wmf/placeable/poi_empty-polygon-close.wmf";
  ASSERT_TRUE(std::filesystem::exists(path)) << "test data missing";
  TMetafile metafile;
  LoadBytes(metafile, ReadFile(path));
  TBitmap bitmap;
  bitmap.SetSize(metafile.Width(), metafile.Height());
  bitmap.FillRect(TRect{0, 0, metafile.Width(), metafile.Height()}, clBlack);
  metafile.Draw(bitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
  int white = 0;
  for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    for (std::int32_t x = 0; x < bitmap.Width(); ++x) white += bitmap.Pixel(x, y) == clWhite;
  EXPECT_GT(white, bitmap.Width() * bitmap.Height() / 20);
}

// Ink coverage on a coarse grid: the share of non-white pixels in each cell.
std::vector<double> Coverage(const std::function<bool(int, int)>& ink, int w, int h, int cells) {
  std::vector<double> grid(static_cast<std::size_t>(cells * cells), 0.0);
  std::vector<int> count(grid.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>((y * cells / h) * cells + x * cells / w);
      grid[i] += ink(x, y) ? 1 : 0;
      ++count[i];
    }
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] /= std::max(count[i], 1);
  return grid;
}

// ImageMagick's renderings (through libwmf, at 72 dpi, fitted to what is drawn): the shapes
// fall in the same cells of a coarse grid, allowing for the different fitting.
TEST(MetafileCorpus, ShapesWhereTheReferenceRenderingsShowThem) {
  struct Case { const char* name; const char* reference; };
  const Case cases[] = {
      {"imagemagick_clock", "imagemagick_clock.wmf.ref.gif"},
      {"imagemagick_wizard", "imagemagick_wizard.wmf.ref.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kCorpus + "/wmf/placeable/" + c.name + ".wmf";
    QImage reference(QString::fromStdString(kCorpus + "/wmf/reference/" + c.reference));
    ASSERT_TRUE(std::filesystem::exists(path)) << "test data missing: " << path;
    if (reference.isNull()) GTEST_SKIP() << "Qt's GIF reader is not installed";
    reference = reference.convertToFormat(QImage::Format_RGB32);
    TMetafile metafile;
    LoadBytes(metafile, ReadFile(path));
    TBitmap bitmap;
    bitmap.SetSize(metafile.Width(), metafile.Height());
    metafile.Draw(bitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
    constexpr int kCells = 12;
    const auto ours = Coverage([&](int x, int y) { return bitmap.Pixel(x, y) != clWhite; }, bitmap.Width(), bitmap.Height(), kCells);
    const auto theirs = Coverage([&](int x, int y) { return (reference.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF; },
                                 reference.width(), reference.height(), kCells);
    double difference = 0;
    int mismatched = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      difference += std::fabs(ours[i] - theirs[i]);
      mismatched += (ours[i] > 0.5) != (theirs[i] > 0.5);
    }
    difference /= double(ours.size());
    EXPECT_LT(difference, 0.08);
    EXPECT_LT(mismatched, kCells * kCells / 10);
  }
}

// Pillow's reference is the system's rendering fitted to what is drawn; ours maps the
// metafile's window onto the frame, so the circle sits where its coordinates put it:
// from 263 to 1587 of a 1369-unit window.
TEST(MetafileCorpus, CircleWhereItsWindowPutsIt) {
  const std::string path = kCorpus + "/wmf/placeable/pillow_drawing.wmf";
  ASSERT_TRUE(std::filesystem::exists(path)) << "test data missing";
  TMetafile metafile;
  LoadBytes(metafile, ReadFile(path));
  TBitmap bitmap;
  bitmap.SetSize(metafile.Width(), metafile.Height());
  metafile.Draw(bitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
  const int from = 263 * 110 / 1369, centre = (263 + 1587) / 2 * 110 / 1369;
  EXPECT_EQ(bitmap.Pixel(centre, centre), kRed);
  EXPECT_EQ(bitmap.Pixel(from - 3, centre), clWhite);
  EXPECT_EQ(bitmap.Pixel(from + 4, centre), kRed);
  EXPECT_EQ(bitmap.Pixel(5, 5), clWhite);
}

}  // namespace
}  // namespace morvane
