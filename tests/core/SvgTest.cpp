#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Exceptions.h"
#include "IconFileParse.h"
#include "Metafile.h"
#include "PkToIconConverter.h"
#include "TempDir.h"

using namespace morvane;
using namespace morvane::icontest;
namespace fs = std::filesystem;

namespace {

const fs::path kSvgDir = test::FixturePath("svg");

class SvgFiles : public ::testing::Test {
protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }
  std::string Write(const std::string& name, const std::string& text) const { return dir_.WriteText(name, text); }
  // A copy of a fixture, so that its icon is written in the test's own folder.
  std::string Fixture(const std::string& name) const {
    fs::copy_file(kSvgDir / name, Path(name), fs::copy_options::overwrite_existing);
    return Path(name);
  }

  test::TTempDir dir_{"morvane-svg"};
};

std::string MessageOf(const std::string& file, TIconFormat format = {}) {
  TPic2Icon converter(file);
  converter.SetFileList({file});
  converter.SetIconWidth(32);
  converter.SetIconHeight(32);
  converter.SetIconFormat(format);
  try {
    converter.ConvertAll();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// A placeable metafile, 32 x 32 at 96 per inch, that paints only a rectangle from (4, 4)
// to (20, 20) with the default pen (black) and brush.
Bytes RectangleMetafile() {
  Bytes wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 32, 0, 32, 0, 96, 0, 0, 0, 0, 0, 0, 0};
  std::uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= static_cast<std::uint16_t>(wmf[2 * i] | (wmf[2 * i + 1] << 8));
  wmf[20] = static_cast<std::uint8_t>(sum);
  wmf[21] = static_cast<std::uint8_t>(sum >> 8);
  const Bytes rest = {1, 0, 9, 0, 0, 3, 19, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0,  // header
                      7, 0, 0, 0, 0x1B, 4, 20, 0, 20, 0, 4, 0, 4, 0,         // Rectangle
                      3, 0, 0, 0, 0, 0};                                    // end
  wmf.insert(wmf.end(), rest.begin(), rest.end());
  return wmf;
}

}  // namespace

TEST_F(SvgFiles, KindIsToldByTheRootElementAfterEveryOtherKind) {
  TPic2Icon converter("");
  EXPECT_EQ(converter.DetectKind(Fixture("bom-prefix.svg")), picSvg);
  EXPECT_EQ(converter.DetectKind(Fixture("softdisc.svgz")), picSvg);
  EXPECT_EQ(converter.DetectKind(Write("page.svg", "<!DOCTYPE html><html><svg/></html>")), picUnknown);
  EXPECT_EQ(converter.DetectKind(Write("feed.svg", "<?xml version=\"1.0\"?><rss/>")), picUnknown);
  // Another kind's signature wins, whatever follows it.
  EXPECT_EQ(converter.DetectKind(Write("png.svg", "\x89P<svg/>")), picPng);
  EXPECT_EQ(converter.DetectKind(Write("bm.svg", "BM<svg/>")), picBitmap);
  EXPECT_EQ(static_cast<int>(picSvg), 7);
}

TEST_F(SvgFiles, PictureTakesTheDocumentsSizeOnWhite) {
  struct Row {
    const char* file;
    std::int32_t width, height;
  } rows[] = {
      {"units.svg", 96, 48},       // 1in x 12.7mm
      {"viewbox.svg", 40, 30},     // percentage width: the viewBox
      {"bom-prefix.svg", 8, 8},    // svg:svg root
      {"softdisc.svgz", 256, 256}, // gzip
      {"entities.svg", 24, 24},    // small internal entities
  };
  for (const Row& row : rows) {
    TPic2Icon converter(Fixture(row.file));
    TBitmap* picture = converter.GetPicture();
    ASSERT_NE(picture, nullptr) << row.file;
    EXPECT_EQ(picture->Width(), row.width) << row.file;
    EXPECT_EQ(picture->Height(), row.height) << row.file;
    EXPECT_EQ(picture->PixelFormat(), pfDevice) << row.file;
  }
  TPic2Icon units(Fixture("units.svg"));
  const TBitmap& u = *units.GetPicture();
  EXPECT_EQ(u.Pixel(48, 24), RGBColor(0x00, 0x33, 0xCC));
  EXPECT_EQ(u.Pixel(1, 1), RGBColor(0xFF, 0xCC, 0x00));
  TPic2Icon disc(Fixture("softdisc.svg"));
  EXPECT_EQ(disc.GetPicture()->Pixel(0, 0), clWhite);  // unpainted: white
  EXPECT_EQ(disc.Bitmap().Pixel(128, 128), RGBColor(0xD0, 0x20, 0x20));
}

TEST_F(SvgFiles, MessagesNameTheFile) {
  const std::string nosize = Fixture("nosize.svg"), broken = Fixture("broken.svg");
  EXPECT_EQ(MessageOf(nosize), "SVG-Dokument \"" + nosize +
                                   "\" hat keine Größe: weder Breite und Höhe noch viewBox sind angegeben");
  EXPECT_EQ(MessageOf(broken).rfind("SVG-Dokument \"" + broken + "\" ist ungültig: ", 0), 0u) << MessageOf(broken);
  const std::string huge = Write("huge.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" height=\"100000\"/>");
  EXPECT_EQ(MessageOf(huge), "Ungültige Bildgröße");
  const std::string external = Write("external.svg",
      "<!DOCTYPE svg [<!ENTITY x SYSTEM \"/etc/hostname\">]><svg width=\"8\" height=\"8\">&x;</svg>");
  EXPECT_EQ(MessageOf(external),
            "SVG-Dokument \"" + external + "\" wird nicht gezeichnet: externe Entität \"x\" wird nicht geladen");
  // A broken SVG in a batch keeps the icons before it, as every picture does.
  const std::string good = Fixture("units.svg");
  TPic2Icon converter(good);
  converter.SetFileList({good, broken, Fixture("viewbox.svg")});
  converter.SetIconWidth(16);
  converter.SetIconHeight(16);
  EXPECT_THROW(converter.ConvertAll(), EInvalidGraphic);
  EXPECT_TRUE(fs::exists(Path("units.ico")));
  EXPECT_FALSE(fs::exists(Path("viewbox.ico")));
}

// A size the renderer cannot draw at, or does not take, is refused with its true reason
// before the renderer is asked; drawn into icon entries, the same document is fine.
TEST_F(SvgFiles, SizesTheRendererCannotTake) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" ";
  const std::string unusable = "\" hat keine Größe: die angegebene Größe ist zu groß, nicht endlich oder nicht positiv";
  struct Row {
    const char* name;
    std::string attributes;
    std::string message;  // after "SVG-Dokument "FILE""
  } rows[] = {
      {"wide.svg", "width=\"11000in\" height=\"1in\"",
       "\" wird nicht gezeichnet: Zeichenfläche von 1056000 x 96 Bildpunkten ist zu groß "
       "(höchstens 32767 je Seite, 134217728 insgesamt)"},
      {"tall.svg", "width=\"8\" height=\"40000\"",
       "\" wird nicht gezeichnet: Zeichenfläche von 8 x 40000 Bildpunkten ist zu groß "
       "(höchstens 32767 je Seite, 134217728 insgesamt)"},
      {"vast-viewbox.svg", "viewBox=\"0 0 1e300 1e300\"", unusable},
      {"negative-viewbox.svg", "viewBox=\"0 0 -5 5\"", unusable},
      {"zero-width.svg", "width=\"0\" height=\"5\"", unusable},
      {"vast-width.svg", "width=\"1e300\" height=\"5\"", unusable},
      {"percentages.svg", "width=\"50%\" height=\"5\"",
       "\" hat keine Größe: weder Breite und Höhe noch viewBox sind angegeben"},
  };
  for (const Row& row : rows) {
    const std::string file = Write(row.name, svg + row.attributes + "><rect width=\"4\" height=\"4\"/></svg>");
    EXPECT_EQ(MessageOf(file), "SVG-Dokument \"" + file + row.message) << row.name;
  }
  const auto entries = Convert(Path("wide.svg"), Format({{32, 32}}, tmAlpha));
  ASSERT_EQ(entries.size(), 1u);
}

// Each entry is drawn at its own size, as an SVG viewer draws it there.
TEST_F(SvgFiles, EntriesAreDrawnAtTheirOwnSize) {
  const std::string disc = Fixture("softdisc.svg");
  const auto entries = Convert(disc, Format({{16, 16}, {32, 32}}, tmAuto));
  ASSERT_EQ(entries.size(), 2u);
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert is not installed";
  for (const TEntry& entry : entries) {
    const std::string png = Path("ref.png"), size = std::to_string(entry.Width);
    ASSERT_EQ(std::system(("rsvg-convert -w " + size + " -h " + size + " -o '" + png + "' '" + disc + "'").c_str()), 0);
    const Bytes data = test::ReadFile(png);
    TEntry reference;
    DecodePng(data.data(), data.size(), reference);
    ASSERT_EQ(reference.Width, entry.Width);
    int worst = 0;
    for (std::size_t k = 0; k < entry.Pixels.size(); ++k)
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((entry.Pixels[k] >> shift) & 0xFF) -
                                         static_cast<int>((reference.Pixels[k] >> shift) & 0xFF)));
    EXPECT_LE(worst, 2) << entry.Width;
  }
  // The edge is soft at 16 as at 32: partly transparent pixels, not a keyed hard edge.
  int partial = 0;
  for (std::uint32_t px : entries[0].Pixels) partial += AlphaOf(px) > 0 && AlphaOf(px) < 255;
  EXPECT_GT(partial, 8);
}

TEST_F(SvgFiles, GzipAndPadding) {
  const auto plain = Convert(Fixture("softdisc.svg"), Format({{24, 24}}, tmAlpha));
  const auto packed = Convert(Fixture("softdisc.svgz"), Format({{24, 24}}, tmAlpha));
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(plain[0].Pixels, packed[0].Pixels);

  // 200 x 50 into 32 x 32: 32 x 8 in the middle rows, transparent above and below.
  for (TTransparencyMode mode : {tmAlpha, tmKey, tmNone}) {
    const auto pad = Convert(Fixture("wide.svg"), Format({{32, 32}}, mode, fmPad));
    ASSERT_EQ(pad.size(), 1u);
    const TEntry& e = pad[0];
    EXPECT_EQ(AlphaOf(e.At(16, 11)), 0) << int(mode);
    EXPECT_EQ(AlphaOf(e.At(16, 24)), 0) << int(mode);
    if (mode == tmKey) {
      EXPECT_EQ(AlphaOf(e.At(16, 16)), 0);  // the one colour is the key
    } else {
      EXPECT_EQ(e.At(16, 16), 0xFF008080u) << int(mode);
      EXPECT_EQ(e.At(0, 12), 0xFF008080u) << int(mode);
    }
  }
}

// The document is parsed from memory with no base file: nothing it names by reference is
// opened, absolute or relative, image, style sheet or included text.
TEST_F(SvgFiles, ReferencedFilesAreNeverOpened) {
  const fs::path watched = dir_.Path() / "watched";
  fs::create_directories(watched);
  std::ofstream(watched / "image.png") << "not read";
  std::ofstream(watched / "style.css") << "rect { fill: red }";
  std::ofstream(watched / "text.txt") << "included";
  const std::string w = watched.string();
  const std::string svg = Write("refs.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"16\" height=\"16\">"
      "<style>@import url(\"file://" + w + "/style.css\");</style>"
      "<image xlink:href=\"file://" + w + "/image.png\" width=\"16\" height=\"16\"/>"
      "<image href=\"watched/image.png\" width=\"16\" height=\"16\"/>"
      "<text><xi:include href=\"file://" + w + "/text.txt\" parse=\"text\"/></text>"
      "<use xlink:href=\"watched/other.svg#x\"/><rect width=\"4\" height=\"4\"/></svg>");
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, w.c_str(), IN_OPEN | IN_ACCESS), 0);
  EXPECT_EQ(MessageOf(svg, Format({{16, 16}}, tmAlpha)), "");
  EXPECT_TRUE(fs::exists(Path("refs.ico")));
  alignas(inotify_event) char events[4096];
  const ssize_t n = ::read(fd, events, sizeof events);
  std::string opened;
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
    opened += std::string(e->len ? e->name : "(folder)") + " ";
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  ::close(fd);
  EXPECT_EQ(opened, "");
}

// A metafile into a multi-size icon is played at each entry's size; with alpha, what it
// leaves unpainted is transparent.
TEST_F(SvgFiles, MetafilesAreDrawnPerEntry) {
  const fs::path wmf = test::FixturePath("wmf/placeable/libwmf_fjftest.wmf");
  const std::string copy = Path("f.wmf");
  fs::copy_file(wmf, copy);
  const auto entries = Convert(copy, Format({{16, 16}, {48, 48}}, tmNone));
  ASSERT_EQ(entries.size(), 2u);
  TMetafile metafile;
  metafile.LoadFromFile(copy);
  for (const TEntry& e : entries) {
    TBitmap direct;
    direct.SetSize(e.Width, e.Height);
    metafile.Draw(direct, TRect{0, 0, e.Width, e.Height});
    int differing = 0;
    for (std::int32_t y = 0; y < e.Height; ++y)
      for (std::int32_t x = 0; x < e.Width; ++x) {
        const TColor c = direct.Pixel(x, y);
        const std::uint32_t bgra = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
        differing += e.At(x, y) != bgra;
      }
    EXPECT_EQ(differing, 0) << e.Width;
  }

  test::WriteFile(Path("r.wmf"), RectangleMetafile());
  const auto alpha = Convert(Path("r.wmf"), Format({{32, 32}, {16, 16}}, tmAlpha));
  ASSERT_EQ(alpha.size(), 2u);
  EXPECT_EQ(AlphaOf(alpha[0].At(1, 1)), 0);
  EXPECT_EQ(AlphaOf(alpha[0].At(30, 30)), 0);
  EXPECT_EQ(alpha[0].At(4, 10), 0xFF000000u);  // the black pen, painted
  EXPECT_EQ(AlphaOf(alpha[1].At(15, 15)), 0);
  EXPECT_EQ(alpha[1].At(2, 5), 0xFF000000u);
}

// With more than one job, the largest entry is drawn in a second thread: the icon is the
// same, and a bound passed in either thread stops the picture with its message.
TEST_F(SvgFiles, EntriesInTwoThreadsGiveTheSameIcon) {
  const auto icon = [&](const std::string& file, int jobs, const std::vector<TStretchSize>& sizes) {
    TPic2Icon converter(file);
    converter.SetFileList({file});
    converter.SetJobs(jobs);
    converter.SetIconFormat(Format(sizes, tmAuto));
    converter.ConvertAll();
    return test::ReadFile(TPic2Icon::IconFileNameFor(file));
  };
  const std::string disc = Fixture("softdisc.svg");
  EXPECT_EQ(icon(disc, 2, {{16, 16}, {256, 256}, {32, 32}}), icon(disc, 1, {{16, 16}, {256, 256}, {32, 32}}));

  // One rectangle through a filter of 100 steps: 6,553,600 filter pixels at 256 x 256, so
  // the fourth entry passes the bound.
  std::string blurs = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\"><filter id=\"b\">";
  for (int i = 0; i < 100; ++i) blurs += "<feOffset dx=\"0\"/>";
  blurs += "</filter><rect width=\"256\" height=\"256\" filter=\"url(#b)\"/>";
  const std::string heavy = Write("heavy.svg", blurs + "</svg>");
  for (int jobs : {1, 2}) {
    TPic2Icon converter(heavy);
    converter.SetFileList({heavy});
    converter.SetJobs(jobs);
    converter.SetIconFormat(Format({{256, 256}, {256, 256}, {256, 256}, {256, 200}}, tmAuto));
    try {
      converter.ConvertAll();
      ADD_FAILURE() << "drawn with " << jobs << " jobs";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), "SVG-Dokument \"" + heavy + "\" wird nicht gezeichnet: Filter über mehr als 20000000 Bildpunkte");
    }
  }
}

// Whatever a document asks of the renderer, it gets a bounded share of the processor: one
// path of 24,000 random crossing lines would take the fill's tessellation about a minute
// here (the time grows with the square of the lines), so even a far faster machine stops.
TEST_F(SvgFiles, ARendererThatTakesTooLongIsStopped) {
  std::string d = "M0 0";
  std::uint32_t seed = 1;
  for (int i = 0; i < 24000; ++i) {
    seed = seed * 1103515245u + 12345u;
    d += " L" + std::to_string((seed >> 8) % 256) + " " + std::to_string((seed >> 20) % 256);
  }
  const std::string slow = Write("slow.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\">"
                                             "<path d=\"" + d + "\" fill=\"red\"/></svg>");
  const std::string good = Fixture("units.svg");
  TPic2Icon converter(good);
  converter.SetFileList({good, slow});
  converter.SetIconFormat(Format({{256, 256}}, tmAuto));
  try {
    converter.ConvertAll();
    ADD_FAILURE() << "drawn";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "SVG-Dokument \"" + slow + "\" wird nicht gezeichnet: Zeichnen braucht mehr als 5 Sekunden Rechenzeit");
  }
  EXPECT_TRUE(fs::exists(Path("units.ico")));
  EXPECT_FALSE(fs::exists(Path("slow.ico")));
}
