// The command line's toolbox: where a failing batch stopped, empty option values, icons
// into a folder, icons combined from several pictures, cursors, and reading icon files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "Bitmap.h"
#include "ByteWriter.h"
#include "IconParse.h"
#include "MultiSizeIcon.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// What one finished command left behind: its exit code and both output streams. Code stays -1 when
// no ordinary exit status could be taken, so a comparison with 0, 1 or 2 fails.
struct TRun {
  int Code = -1;
  std::string Out, Err;
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Err);
    // A newline at the very end adds no empty last line, so the message itself is the last
    // element. Blank lines in between are kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string LastErrLine() const {
    const auto lines = ErrLines();
    return lines.empty() ? std::string() : lines.back();
  }
  // The line before the last, where a failing batch says where it stood.
  std::string ErrLineBeforeLast() const {
    // With fewer than two lines the answer is an empty string, so a test reports a plain mismatch
    // instead of indexing before the start.
    const auto lines = ErrLines();
    return lines.size() < 2 ? std::string() : lines[lines.size() - 2];
  }
};

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. An empty string becomes '', which still counts
// as an argument.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Base fixture. GoogleTest builds a new object for each test, so each has its own temporary folder
// and no test sees another's files. Run passes its arguments to the shell unquoted, which lets a
// test write '' for an empty value but means unusual names must go through Quote.
class CliToolbox : public ::testing::Test {
protected:
  // Runs morvane-cli in the test's folder, so that names may be given relative to it.
  TRun Run(const std::string& args) { return RunCommand(Quote(MORVANE_CLI) + " " + args); }
  // Runs a shell command in the test's folder and waits for it. The redirections follow the
  // command text and bind to its last simple command, so a command joined with ; or a pipe would
  // have just its last part captured.
  TRun RunCommand(const std::string& command) {
    // The captures lie in the test's folder beside the pictures, under names starting with a dot.
    const std::string out = (FTemp.Path() / ".stdout").string(), err = (FTemp.Path() / ".stderr").string();
    const std::string cmd = "cd " + Quote(FTemp.Path().string()) + " && " + command + " >" + Quote(out) + " 2>" +
                            Quote(err) + " </dev/null";
    const int status = std::system(cmd.c_str());
    TRun r;
    // The status from system is packed and must be unpacked before it can be compared. It
    // describes the shell: a tool ended by a signal usually shows up as 128 plus the signal's
    // number, and -1 means the shell itself did not exit normally.
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = test::ReadTextFile(out);
    r.Err = test::ReadTextFile(err);
    // Removed after each run, so the folder holds just what the test and the tool put there.
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  std::string Path(const std::string& name) const { return FTemp.File(name); }
  // A w x h bitmap: white, a red top-left and a blue bottom-right pixel.
  std::string WriteBmp(const std::string& name, std::int32_t w, std::int32_t h, TColor fill = RGBColor(255, 255, 255)) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) b.SetPixel(x, y, fill);
    // The corners are set after the fill, so the bottom-left pixel keeps the fill colour, which
    // the transparency test relies on. In a 1 x 1 picture both corners are the same pixel and blue
    // wins.
    b.SetPixel(0, 0, RGBColor(255, 0, 0));
    b.SetPixel(w - 1, h - 1, RGBColor(0, 0, 255));
    // Lets a name such as x/a.bmp be used without creating x first; a folder that already exists
    // is no error.
    fs::create_directories(fs::path(Path(name)).parent_path());
    b.SaveToFile(Path(name));
    return Path(name);
  }
  void WriteText(const std::string& name, const std::string& text) { test::WriteTextFile(Path(name), text); }
  std::vector<icontest::TEntry> Entries(const std::string& name) { return icontest::ParseIcon(icontest::ReadAll(Path(name))); }

  const test::TTempDir FTemp{"morvane-toolbox"};
};

// A failing batch: the message stays the last line; the one before names the file, its
// place in the batch and the icons written, whatever the number of workers.
TEST_F(CliToolbox, FailingBatchNamesTheFileBeforeTheMessage) {
  WriteBmp("photos/a.bmp", 4, 4);
  // The BM signature makes this pass for a bitmap, so it fails while being read as one. Text
  // without a signature gets another message, as d.txt shows in the keep-going test.
  WriteText("photos/b.bmp", "BMxxxxxxxxxxxxxxxxxxxxxxxx");
  WriteBmp("photos/c.bmp", 4, 4);
  for (const char* jobs : {"-j 1", "-j 4"}) {
    // Taken away so that the check below proves this round wrote it, not the round before.
    fs::remove(Path("photos/a.ico"));
    const TRun r = Run(std::string("convert ") + jobs + " photos/a.bmp photos/b.bmp photos/c.bmp");
    EXPECT_EQ(r.Code, 1) << jobs;
    EXPECT_EQ(r.LastErrLine(), "Bitmap ist ungültig") << jobs;
    EXPECT_EQ(r.ErrLineBeforeLast(), "morvane-cli: stopped at photos/b.bmp (2 of 3); 1 icon written") << jobs;
    EXPECT_TRUE(fs::exists(Path("photos/a.ico")));
    // Holds with four workers too, although one of them may have taken up c.bmp before b.bmp
    // failed.
    EXPECT_FALSE(fs::exists(Path("photos/c.ico")));
  }
  // With the bad file first the count is zero. The a.ico left by the loop above still exists, so
  // the number covers the icons of this run and not those found on disk.
  const TRun first = Run("convert photos/b.bmp photos/a.bmp");
  EXPECT_EQ(first.ErrLineBeforeLast(), "morvane-cli: stopped at photos/b.bmp (1 of 2); 0 icons written");
}

TEST_F(CliToolbox, EmptyOptionValuesAreRefusedByName) {
  WriteBmp("a.bmp", 4, 4);
  // The shell turns '' into an argument of length zero, so the tool sees the option followed by an
  // empty value, not a missing one.
  for (const std::string option : {"--sizes", "--transparency", "--fit", "--png-from", "--jobs"}) {
    const TRun r = Run("convert " + option + " '' a.bmp");
    // Exit code 2 stands for a command line that is refused, 1 for work that failed on the way;
    // the tests below keep the two apart.
    EXPECT_EQ(r.Code, 2) << option;
    EXPECT_NE(r.LastErrLine().find(option), std::string::npos) << option << ": " << r.Err;
    EXPECT_FALSE(fs::exists(Path("a.ico"))) << option;
  }
}

// Under auto, a picture without transparency keeps the key colour when its colours are
// exact and becomes opaque when they were coded lossily; the picture's own alpha wins
// either way.
TEST_F(CliToolbox, AutoTransparencyOfOpaquePictures) {
  WriteBmp("lossless.bmp", 8, 8);
  fs::copy_file(test::FixturePath("jpeg/pillow/hopper.jpg"), Path("lossy.jpg"));
  struct TCase {
    const char* Name;
    const char* Icon;
    bool KeyedBottomLeft;
  } cases[] = {{"lossless.bmp", "lossless.ico", true}, {"lossy.jpg", "lossy.ico", false}};
  for (const TCase& c : cases) {
    ASSERT_EQ(Run(std::string("convert --sizes 16,32 ") + c.Name).Code, 0) << c.Name;
    for (const icontest::TEntry& e : Entries(c.Icon)) {
      // Pixels are 0xAARRGGBB, so the shift leaves the alpha. The bottom-left pixel of
      // lossless.bmp has the fill colour and is expected to be clear at both sizes.
      EXPECT_EQ(e.At(0, e.Height - 1) >> 24, c.KeyedBottomLeft ? 0u : 255u) << c.Name << " " << e.Width;
      // One corner would not show a stray clear pixel elsewhere, so the lossy picture is checked
      // as a whole.
      if (!c.KeyedBottomLeft) {
        EXPECT_TRUE(std::all_of(e.Pixels.begin(), e.Pixels.end(), [](std::uint32_t p) { return (p >> 24) == 255; }))
            << c.Name;
      }
    }
  }
  // The key is still there when asked for.
  ASSERT_EQ(Run("convert --sizes 16 --transparency key lossy.jpg").Code, 0);
  // This run replaced lossy.ico with a single 16 x 16 entry, so entry 0 exists and row 15 is its
  // bottom row.
  EXPECT_EQ(Entries("lossy.ico")[0].At(0, 15) >> 24, 0u);
}

}  // namespace

namespace {

// Adds pictures of a single colour to the toolbox. Scaling leaves such a colour as it is, so the
// centre of an entry tells which picture it was made from.
class CliOutput : public CliToolbox {
protected:
  // A w x h bitmap of one colour.
  std::string WriteUniform(const std::string& name, std::int32_t w, std::int32_t h, TColor colour) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) b.SetPixel(x, y, colour);
    // Unlike WriteBmp this creates no folders, and it returns the name as given rather than the
    // full path, so the folder must exist beforehand.
    b.SaveToFile(Path(name));
    return name;
  }
  // The colour of an entry's centre, as 0xRRGGBB.
  static std::uint32_t Centre(const icontest::TEntry& e) { return e.At(e.Width / 2, e.Height / 2) & 0xFFFFFFu; }
};

TEST_F(CliOutput, OutputFolderGathersTheIcons) {
  WriteBmp("x/a.bmp", 4, 4);
  WriteBmp("b.bmp", 4, 4);
  fs::create_directory(Path("icons"));
  // The pictures come from two folders; the icons take the file name alone and drop the x/ in
  // front.
  ASSERT_EQ(Run("convert -d icons x/a.bmp b.bmp").Code, 0);
  EXPECT_TRUE(fs::exists(Path("icons/a.ico")));
  EXPECT_TRUE(fs::exists(Path("icons/b.ico")));
  EXPECT_FALSE(fs::exists(Path("x/a.ico")));
  EXPECT_FALSE(fs::exists(Path("b.ico")));
  // The same with the long name, and the parallel batch.
  ASSERT_EQ(Run("convert -j 2 --output-dir icons/ --sizes 16 b.bmp").Code, 0);
  // The first run already wrote icons/b.ico, so this also shows that an existing icon is replaced
  // without complaint and that a slash after the folder's name is accepted.
  EXPECT_EQ(Entries("icons/b.ico").size(), 1u);
}

// Two different pictures that would give one icon path are refused, while naming the same picture
// twice is allowed. In the first row x/b.bmp comes first and collides with nothing, yet the folder
// must stay empty: the whole batch is checked before the first icon is written.
TEST_F(CliOutput, OutputNamesThatCollideAreRefusedBeforeAnythingIsWritten) {
  WriteBmp("a.bmp", 4, 4);
  WriteBmp("x/a.bmp", 4, 4);
  WriteBmp("x/b.bmp", 4, 4);
  fs::create_directory(Path("icons"));
  struct TCase {
    const char* Name;
    std::string Args;
    std::string Message;  // empty: it succeeds
  } cases[] = {
      {"two folders, one name", "convert -d icons x/b.bmp a.bmp x/a.bmp",
       "morvane-cli: Cannot make icons of a.bmp and x/a.bmp: both icons would be icons/a.ico."},
      {"the same picture twice", "convert -d icons a.bmp a.bmp", ""},
      {"beside the pictures as before", "convert a.bmp x/a.bmp", ""},
  };
  for (const TCase& c : cases) {
    // Emptied for each row, since the rows that succeed leave icons behind and the check for an
    // empty folder must speak of its own row.
    fs::remove_all(Path("icons"));
    fs::create_directory(Path("icons"));
    const TRun r = Run(c.Args);
    if (c.Message.empty()) {
      EXPECT_EQ(r.Code, 0) << c.Name << ": " << r.Err;
      continue;
    }
    EXPECT_EQ(r.Code, 2) << c.Name;
    // The pictures are named in command line order and without x/b.bmp, which has no part in the
    // collision.
    EXPECT_EQ(r.LastErrLine(), c.Message) << c.Name;
    EXPECT_TRUE(fs::is_empty(Path("icons"))) << c.Name;
  }
}

TEST_F(CliOutput, OutputUsageErrors) {
  WriteBmp("a.bmp", 4, 4);
  WriteBmp("b.bmp", 4, 4);
  // An ordinary file, there to be given where a folder is expected.
  WriteText("file", "x");
  // Each row is refused with exit code 2 and a last line containing Mentions; the rest of the
  // wording is left free. The row with ./a.bmp spells the input differently from the output, so
  // comparing the two names as text would miss that they are one file.
  struct TCase {
    const char* Name;
    std::string Args;
    std::string Mentions;
  } cases[] = {
      {"no such folder", "convert -d nothere a.bmp", "nothere"},
      {"a file, not a folder", "convert -d file a.bmp", "file"},
      {"empty folder name", "convert -d '' a.bmp", "--output-dir"},
      {"empty output", "convert -o '' a.bmp", "--output"},
      {"empty hot spot", "convert --cursor -o c.cur --hotspot '' a.bmp", "--hotspot"},
      {"output is an input", "convert -o b.bmp a.bmp b.bmp", "b.bmp"},
      {"output is the only input", "convert -o ./a.bmp a.bmp", "a.bmp"},
      {"folder and output", "convert -d . -o x.ico a.bmp", "-o"},
      {"hot spot of an icon", "convert -o x.ico --hotspot 1,1 a.bmp", "--hotspot"},
      {"hot spot not X,Y", "convert -o x.cur --hotspot 1 a.bmp", "--hotspot"},
      {"cursor larger than an entry", "convert --cursor --size 300x300 a.bmp", "--size"},
  };
  for (const TCase& c : cases) {
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Code, 2) << c.Name;
    EXPECT_NE(r.LastErrLine().find(c.Mentions), std::string::npos) << c.Name << ": " << r.Err;
  }
  // One row named b.bmp as its output. Both bitmaps were written as 4 x 4 at 24 bits and so have
  // equal length; an icon written over b.bmp would be expected to change that. The length is
  // compared, not the content.
  EXPECT_EQ(test::ReadFile(Path("b.bmp")).size(), fs::file_size(Path("a.bmp")));
  // Two rows named x.ico as output, and this one check after the loop covers both.
  EXPECT_FALSE(fs::exists(Path("x.ico")));
}

// Giving -o for a single picture must change nothing but the name, so the files are compared byte
// for byte, first without sizes and then with two. The second pair of runs overwrites both files,
// so each comparison sees a fresh pair. The picture is not square, which brings fitting into play.
TEST_F(CliOutput, OneFileOutputOnlyNamesTheIcon) {
  WriteBmp("a.bmp", 10, 6);
  ASSERT_EQ(Run("convert a.bmp").Code, 0);
  ASSERT_EQ(Run("convert -o named.ico a.bmp").Code, 0);
  EXPECT_EQ(test::ReadFile(Path("named.ico")), test::ReadFile(Path("a.ico")));
  ASSERT_EQ(Run("convert --sizes 16,48 a.bmp").Code, 0);
  ASSERT_EQ(Run("convert --sizes 16,48 -o named.ico a.bmp").Code, 0);
  EXPECT_EQ(test::ReadFile(Path("named.ico")), test::ReadFile(Path("a.ico")));
}

// Each size takes the best picture: one row per rule, told apart by the pictures' colours.
TEST_F(CliOutput, EachSizeTakesTheBestSource) {
  // In the form Centre returns, without alpha.
  const std::uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, yellow = 0xFFFF00;
  WriteUniform("r16.bmp", 16, 16, RGBColor(255, 0, 0));
  // Blue despite its name, so that it can be told from r16.bmp.
  WriteUniform("r64.bmp", 64, 64, RGBColor(0, 0, 255));
  WriteUniform("g.bmp", 40, 40, RGBColor(0, 255, 0));
  // The icon used as a source is made by the tool itself and holds green entries of 16, 24 and 40.
  // Transparency is switched off because a key colour could clear a picture that has one colour
  // only.
  ASSERT_EQ(Run("convert --sizes 16,24,40 --transparency none -o src.ico g.bmp").Code, 0);
  // Its own size of 20 is none of the sizes asked for, so a yellow entry must have been drawn at
  // the size wanted.
  WriteText("y.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
            "<rect width='20' height='20' fill='#ffff00'/></svg>");
  // At 32 without the drawing, the candidates above are the icon's 40 and the raster's 64; 40 is
  // nearer, hence green. At 48 just the 64 is larger, hence blue, and at 128 nothing is, so the 64
  // is stretched. The first and third rows put the losing picture first, so the order on the
  // command line cannot be what decides.
  struct TCase {
    const char* Rule;
    std::string Pictures;
    std::string Size;
    std::uint32_t Colour;
  } cases[] = {
      {"a raster picture of that size, before an icon's entry", "src.ico r16.bmp r64.bmp", "16", red},
      {"an icon's entry of that size", "r16.bmp src.ico r64.bmp", "24", green},
      {"an icon's entry before a vector picture", "y.svg src.ico", "24", green},
      {"a vector picture drawn at that size", "r16.bmp src.ico r64.bmp y.svg", "32", yellow},
      {"the smallest larger picture (an icon's entry)", "r16.bmp r64.bmp src.ico", "32", green},
      {"the smallest larger picture (a raster)", "r16.bmp src.ico r64.bmp", "48", blue},
      {"the largest, stretched up", "r16.bmp src.ico r64.bmp", "128", blue},
  };
  for (const TCase& c : cases) {
    const TRun r = Run("convert --transparency none --sizes " + c.Size + " -o out.ico " + c.Pictures);
    ASSERT_EQ(r.Code, 0) << c.Rule << ": " << r.Err;
    const auto entries = Entries("out.ico");
    // One size was asked for, so several pictures must still give one entry; the checks below
    // index entry 0.
    ASSERT_EQ(entries.size(), 1u) << c.Rule;
    EXPECT_EQ(entries[0].Width, std::stoi(c.Size)) << c.Rule;
    EXPECT_EQ(Centre(entries[0]), c.Colour) << c.Rule;
  }
}

// A picture of exactly an entry's size is taken pixel for pixel, its alpha included.
TEST_F(CliOutput, ExactSizePictureIsTakenAsItIs) {
  TRgbaImage picture;
  picture.Width = picture.Height = 16;
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Takes each alpha from 0 to 255 exactly once: x 0, y 0 gives 0 and x 15, y 15 gives 15 * 16
      // + 15 = 255.
      const std::uint32_t a = (x * 16 + y) & 0xFF;
      // The pixel with alpha 0 has no colour either, so the comparison does not depend on what
      // becomes of a hidden colour. The largest parts, 15 * 13 = 195 and 15 * 7 = 105, stay within
      // their bytes.
      picture.Pixels.push_back(a == 0 ? 0 : (a << 24) | (x * 13 << 16) | (y * 7 << 8) | (x ^ y));
    }
  test::WriteFile(Path("a.png"), EncodePng(picture));
  WriteUniform("big.bmp", 64, 64, RGBColor(0, 0, 255));
  // big.bmp comes first and could be shrunk to 16, so the entry of 16 must be chosen by size and
  // not by order.
  ASSERT_EQ(Run("convert --sizes 16,32 --transparency alpha -o out.ico big.bmp a.png").Code, 0);
  const auto entries = Entries("out.ico");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Pixels, picture.Pixels);
}

TEST_F(CliOutput, WithoutSizesEachPictureGivesAnEntryOfItsOwnSize) {
  WriteUniform("a32.bmp", 32, 32, RGBColor(255, 0, 0));
  WriteUniform("b16.bmp", 16, 16, RGBColor(0, 0, 255));
  WriteUniform("c16.bmp", 16, 16, RGBColor(0, 255, 0));
  WriteUniform("wide.bmp", 300, 10, RGBColor(0, 255, 0));
  const TRun ok = Run("convert --transparency none -o out.ico a32.bmp b16.bmp");
  ASSERT_EQ(ok.Code, 0) << ok.Err;
  const auto entries = Entries("out.ico");
  ASSERT_EQ(entries.size(), 2u);
  // Entries follow the order of the pictures, not their size: 32 comes before 16.
  EXPECT_EQ(entries[0].Width, 32);
  EXPECT_EQ(entries[1].Width, 16);
  EXPECT_EQ(Centre(entries[1]), 0x0000FFu);

  struct TCase {
    const char* Name;
    std::string Args;
    std::string Message;
  } cases[] = {
      {"a side beyond 256", "convert -o bad.ico a32.bmp wide.bmp",
       "Cannot make an entry of " + Path("wide.bmp") + " at its own size, 300 x 10: each side of an entry is 1 to 256 (give --sizes)."},
      {"two pictures of one size", "convert -o bad.ico a32.bmp b16.bmp c16.bmp",
       "Cannot combine b16.bmp and c16.bmp: both give an entry of 16 x 16."},
  };
  for (const TCase& c : cases) {
    const TRun r = Run(c.Args);
    // These are failures at work, not usage errors: the sizes are known only from the pictures, so
    // the exit code is 1 and a line saying where the batch stopped comes first.
    EXPECT_EQ(r.Code, 1) << c.Name;
    EXPECT_EQ(r.LastErrLine(), c.Message) << c.Name;
    EXPECT_NE(r.ErrLineBeforeLast().find("morvane-cli: stopped at "), std::string::npos) << c.Name;
    EXPECT_FALSE(fs::exists(Path("bad.ico"))) << c.Name;
  }
}

// A cursor: type 2, and the hot spot given in the picture's pixels scaled to each entry,
// rounded down and kept inside it.
TEST_F(CliOutput, CursorHotSpotIsScaledToEachEntry) {
  WriteUniform("p.bmp", 40, 40, RGBColor(0, 0, 255));
  struct THot {
    int X, Y;
  };
  // On a 40 x 40 picture a hot spot of 39,10 becomes 39 * 16 / 40 = 15.6, so 15, and 4 at size 16;
  // at 48 it becomes 46.8, so 46, and 12. A hot spot of 60 would be 24 at size 16 and is held at
  // 15. In the padded row 39,20 scales to 15,8 and the 8 columns of padding make it 23,8.
  struct TCase {
    const char* Name;
    std::string Args;
    std::vector<int> Sizes;
    std::vector<THot> Expected;
  } cases[] = {
      {"rounded down", "convert --hotspot 39,10 --sizes 16,32,48 -o p.cur p.bmp", {16, 32, 48}, {{15, 4}, {31, 8}, {46, 12}}},
      {"kept inside the entry", "convert --hotspot 60,0 --sizes 16 -o p.cur p.bmp", {16}, {{15, 0}}},
      // 40 x 40 padded into 32 x 16: the picture takes 16 x 16 from column 8.
      {"where a padded picture lies", "convert --fit pad --hotspot 39,20 --sizes 32x16 -o p.cur p.bmp", {32}, {{23, 8}}},
      {"the default 0,0, by the flag", "convert --cursor --sizes 16,32 -o p.xyz p.bmp", {16, 32}, {{0, 0}, {0, 0}}},
      {"at the picture's own size", "convert --hotspot 5,7 -o P.CUR p.bmp", {40}, {{5, 7}}},
  };
  for (const TCase& c : cases) {
    const TRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << c.Name << ": " << r.Err;
    // Takes exactly five characters after -o, so each row's output name must have that length, as
    // p.cur, p.xyz and P.CUR do.
    const std::string out = c.Args.substr(c.Args.find("-o ") + 3, 5);
    const icontest::Bytes f = icontest::ReadAll(Path(out));
    // A header of 6 bytes and 16 for each directory entry; checked first because the reads below
    // index into them.
    ASSERT_GE(f.size(), 6u + 16 * c.Sizes.size()) << c.Name;
    // The type word of the header: 1 is an icon, 2 a cursor. It must be 2 even for p.xyz, where
    // just the flag asks for a cursor.
    EXPECT_EQ(icontest::Le16(f, 2), 2u) << c.Name;
    ASSERT_EQ(icontest::Le16(f, 4), c.Sizes.size()) << c.Name;
    for (std::size_t k = 0; k < c.Sizes.size(); ++k) {
      // The width takes one byte in the directory, where 256 is stored as 0; the mask gives the
      // same result.
      EXPECT_EQ(f[6 + 16 * k], c.Sizes[k] & 0xFF) << c.Name;
      // Bytes 4 to 7 of a directory entry hold the hot spot in a cursor, where an icon has its
      // planes and bit count.
      EXPECT_EQ(icontest::Le16(f, 6 + 16 * k + 4), static_cast<std::uint32_t>(c.Expected[k].X)) << c.Name << " " << k;
      EXPECT_EQ(icontest::Le16(f, 6 + 16 * k + 6), static_cast<std::uint32_t>(c.Expected[k].Y)) << c.Name << " " << k;
    }
    // Otherwise a later row that wrote nothing could be judged by this row's file.
    fs::remove(Path(out));
  }
}

// A cursor's entries are bitmaps at every size unless --png-from asks for PNG: gdk-pixbuf
// and Qt skip the PNG entries of a cursor.
TEST_F(CliOutput, CursorEntriesAreBitmapsUnlessAskedForPng) {
  WriteUniform("p.bmp", 40, 40, RGBColor(0, 0, 255));
  // The last row is the counterpart: an icon with the same sizes has its 256 entry as PNG without
  // being asked.
  const struct {
    const char* Args;
    std::vector<bool> Png;
  } cases[] = {
      {"convert --sizes 32,256 -o p.cur p.bmp", {false, false}},
      {"convert --sizes 32,256 --png-from 256 -o p.cur p.bmp", {false, true}},
      {"convert --sizes 32,256 -o p.ico p.bmp", {false, true}},
  };
  for (const auto& c : cases) {
    const TRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << c.Args << ": " << r.Err;
    const std::string args = c.Args;
    const icontest::Bytes f = icontest::ReadAll(Path(args.substr(args.find("-o ") + 3, 5)));
    ASSERT_EQ(icontest::Le16(f, 4), c.Png.size()) << c.Args;
    for (std::size_t k = 0; k < c.Png.size(); ++k) {
      // The last four bytes of a directory entry say where its image starts in the file.
      const std::uint32_t offset = icontest::Le32(f, 6 + 16 * k + 12);
      ASSERT_LT(offset + 4, f.size()) << c.Args;
      // A PNG starts with 0x89 and P, while a bitmap entry starts with its header length, 40.
      EXPECT_EQ(f[offset] == 0x89 && f[offset + 1] == 'P', c.Png[k]) << c.Args << " entry " << k;
    }
  }
}

// A batch of cursors: NAME.cur beside each picture or in the folder, each hot spot scaled
// from its own picture.
TEST_F(CliOutput, BatchOfCursors) {
  WriteUniform("a.bmp", 40, 40, RGBColor(0, 0, 255));
  WriteUniform("b.bmp", 20, 80, RGBColor(0, 0, 255));
  fs::create_directory(Path("out"));
  struct TCase {
    const char* Name;
    std::string Args;
    std::string A, B;
  } cases[] = {
      {"beside", "convert --cursor --sizes 16,32 --hotspot 10,20 a.bmp b.bmp", "a.cur", "b.cur"},
      {"in a folder, in parallel", "convert -j 2 --cursor --sizes 16,32 --hotspot 10,20 -d out a.bmp b.bmp", "out/a.cur", "out/b.cur"},
  };
  for (const TCase& c : cases) {
    const TRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << c.Name << ": " << r.Err;
    EXPECT_FALSE(fs::exists(Path("a.ico"))) << c.Name;
    const icontest::Bytes a = icontest::ReadAll(Path(c.A)), b = icontest::ReadAll(Path(c.B));
    // 38 is 6 + 2 * 16, the header and two directory entries. The hot spots are read at 10 and 12
    // for the first entry and 16 bytes further on for the second.
    ASSERT_GE(a.size(), 38u) << c.Name;
    ASSERT_GE(b.size(), 38u) << c.Name;
    EXPECT_EQ(icontest::Le16(a, 2), 2u) << c.Name;
    // a: 40 x 40, so 10,20 is 4,8 at 16 and 8,16 at 32; b: 20 x 80, so 8,4 and 16,8.
    EXPECT_EQ(std::vector<std::uint32_t>({icontest::Le16(a, 10), icontest::Le16(a, 12), icontest::Le16(a, 26), icontest::Le16(a, 28)}),
              std::vector<std::uint32_t>({4, 8, 8, 16})) << c.Name;
    EXPECT_EQ(std::vector<std::uint32_t>({icontest::Le16(b, 10), icontest::Le16(b, 12), icontest::Le16(b, 26), icontest::Le16(b, 28)}),
              std::vector<std::uint32_t>({8, 4, 16, 8})) << c.Name;
  }
}

}  // namespace

namespace {

using Bytes = std::vector<std::uint8_t>;

using test::PutLE16;
using test::PutLE32;

// A bitmap entry: header, palette, colour rows and mask rows, bottom row first. value(x, y)
// is a palette index at 1 to 8 bits, else the BGRA (24 bits: BGR) pixel.
template <class TValue, class TMask>
Bytes BitmapEntry(std::int32_t w, std::int32_t h, std::uint16_t bits, const std::vector<std::uint32_t>& palette,
                  TValue value, TMask masked) {
  Bytes b;
  PutLE32(b, 40);
  PutLE32(b, static_cast<std::uint32_t>(w));
  // The header of an icon's bitmap counts the colour rows and the mask rows together, so a 16 x 16
  // image states a height of 32.
  PutLE32(b, static_cast<std::uint32_t>(2 * h));
  PutLE16(b, 1);
  PutLE16(b, bits);
  // The remaining header fields are left at 0. For the number of colours used, 0 means the full
  // palette, so at 1, 4 and 8 bits the caller must pass 2, 16 or 256 colours.
  for (int i = 0; i < 6; ++i) PutLE32(b, 0);
  for (const std::uint32_t c : palette) PutLE32(b, c);
  // Rows are padded to whole groups of four bytes: 9 pixels at 24 bits are 216 bits and take 28
  // bytes, and their mask row takes 4.
  const std::size_t row = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4, maskRow = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  for (std::int32_t y = h; y-- > 0;) {
    Bytes r(row, 0);
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t v = value(x, y);
      if (bits < 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        // The leftmost pixel takes the highest bits. At 4 bits, pixel 0 is shifted by 4 and pixel
        // 1 by 0. The value must fit into bits, or it spills into its neighbour.
        r[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
      } else {
        // Lowest byte first, so 0xAARRGGBB is stored as B, G, R, A; at 24 bits the top byte is
        // left out, and at 8 bits the index is the one byte written.
        for (std::size_t k = 0; k < bits / 8u; ++k) r[static_cast<std::size_t>(x) * (bits / 8) + k] = static_cast<std::uint8_t>(v >> (8 * k));
      }
    }
    b.insert(b.end(), r.begin(), r.end());
  }
  for (std::int32_t y = h; y-- > 0;) {
    Bytes r(maskRow, 0);
    for (std::int32_t x = 0; x < w; ++x)
      if (masked(x, y)) r[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// A 32-bit entry with full alpha and an empty mask. Its length is 40 + 4 * w * h plus the mask
// rows: 40 + 1024 + 64 = 1128 at 16 x 16 and 40 + 256 + 32 = 328 at 8 x 8, the numbers expected in
// the listings below.
Bytes Opaque32(std::int32_t w, std::int32_t h) {
  return BitmapEntry(w, h, 32, {}, [](std::int32_t x, std::int32_t y) { return 0xFF000000u | static_cast<std::uint32_t>(x * 9 + y); },
                     [](std::int32_t, std::int32_t) { return false; });
}

Bytes PngEntry(std::int32_t w, std::int32_t h) {
  TRgbaImage image;
  image.Width = w;
  image.Height = h;
  image.Pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xFF336699u);
  return EncodePng(image);
}

// One entry of a crafted file: its data and what the directory says of it.
struct TCrafted {
  Bytes Data;
  int Width = 0, Height = 0;  // the directory's; 0 takes the data's own (from its header)
  std::uint16_t Bits = 32;
  std::int64_t Offset = -1;  // -1: after the entry before
  std::int64_t Size = -1;    // -1: the data's
};

// Builds a whole file: header, directory, then the images one after another. The images are
// gathered separately, because the directory in front of them must already state where each one
// starts.
Bytes IconOf(const std::vector<TCrafted>& entries, std::uint16_t type = 1) {
  Bytes f;
  PutLE16(f, 0);
  PutLE16(f, type);
  PutLE16(f, static_cast<std::uint32_t>(entries.size()));
  // Where the first image starts: 22 with one entry, 38 with two.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  Bytes data;
  for (const TCrafted& e : entries) {
    // Tells PNG from bitmap data by the P in the second byte; the length is tested first so that
    // short data is not read past its end.
    const bool png = e.Data.size() > 8 && e.Data[1] == 'P';
    const auto side = [&](int given, std::size_t at) {
      // Returns the side given, or reads it from the image. A PNG has width and height at 16 and
      // 20, highest byte first; a bitmap header has them 12 bytes earlier, lowest byte first, of
      // which the low two bytes are enough here.
      if (given != 0) return given;
      const Bytes& d = e.Data;
      return static_cast<int>(png ? (d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]) : (d[at - 12] | d[at - 11] << 8));
    };
    // A height read from a bitmap is halved because the header counts the mask rows too. A height
    // given by the test is used as it stands and must not be halved.
    const int w = side(e.Width, 16), h = png ? side(e.Height, 20) : (e.Height != 0 ? e.Height : side(0, 20) / 2);
    // One byte per side, so 256 becomes 0, as the format has it.
    f.push_back(static_cast<std::uint8_t>(w & 0xFF));
    f.push_back(static_cast<std::uint8_t>(h & 0xFF));
    f.push_back(0);
    f.push_back(0);
    // Planes and bit count in an icon. With type 2 readers take the same two words as the hot
    // spot.
    PutLE16(f, 1);
    PutLE16(f, e.Bits);
    PutLE32(f, static_cast<std::uint32_t>(e.Size >= 0 ? e.Size : static_cast<std::int64_t>(e.Data.size())));
    PutLE32(f, e.Offset >= 0 ? static_cast<std::uint32_t>(e.Offset) : offset + static_cast<std::uint32_t>(data.size()));
    // Appended even when the directory points elsewhere, so the offsets of the entries after it
    // stay right.
    data.insert(data.end(), e.Data.begin(), e.Data.end());
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Tests of info and extract on files put together byte by byte, since many of the cases need
// directories that contradict their images.
class CliIconFiles : public CliToolbox {
protected:
  void Write(const std::string& name, const Bytes& bytes) { test::WriteFile(Path(name), bytes); }
};

// One crafted icon per warning, and a clean one that has none; all are icon files, so
// info succeeds on each.
TEST_F(CliIconFiles, InfoWarnsOfWhatReadersMayShowOtherwise) {
  // The value is just x, at most 15, so the fourth byte of each pixel is 0 while the colours
  // differ.
  const auto alphaZero = BitmapEntry(16, 16, 32, {}, [](std::int32_t x, std::int32_t) { return static_cast<std::uint32_t>(x); },
                                     [](std::int32_t, std::int32_t) { return false; });
  // Alpha is 0 in columns 0 to 3 but the mask covers 0 to 2, so column 3 disagrees in 16 rows,
  // which makes 16 pixels. The masked opaque pixel at 10,0 must not be counted.
  const auto maskDisagrees = BitmapEntry(
      16, 16, 32, {}, [](std::int32_t x, std::int32_t) { return x < 4 ? 0u : 0xFF123456u; },
      // Column 3 shows where its alpha is 0; a masked opaque pixel is a writer's threshold.
      [](std::int32_t x, std::int32_t y) { return x < 3 || (x == 10 && y == 0); });
  // 13 wide: a whole group of eight and a remainder, with a disagreement in each.
  const auto maskDisagreesOdd = BitmapEntry(
      13, 3, 32, {}, [](std::int32_t x, std::int32_t) { return x == 2 || x == 11 ? 0u : 0xFF123456u; },
      [](std::int32_t x, std::int32_t y) { return y == 0 && (x == 2 || x == 11); });
  // FirstLine is a prefix: number, size, format and depth, then bytes and offset where the row
  // states them. For two 16 x 16 bitmaps that would be 1128 and 38. The overlapping row sets its
  // second offset to 38 as well, which is where entry 1 starts.
  struct TCase {
    const char* Name;
    std::vector<TCrafted> Entries;
    std::string Warning;  // empty: none
    std::string FirstLine;
    std::uint16_t Type = 1;
  } cases[] = {
      {"clean", {{PngEntry(256, 256)}, {Opaque32(16, 16)}}, "", "1 256x256 png 32 "},
      {"256 as a bitmap", {{Opaque32(256, 256)}}, "warning: entry 1 is 256 x 256 stored as a bitmap", "1 256x256 bmp 32 "},
      // Cursor readers outside Windows read only bitmap entries: there it is the right choice.
      {"256 as a bitmap in a cursor", {{Opaque32(256, 256)}}, "", "1 256x256 bmp 32 ", 2},
      {"PNG after bitmap data", {{Opaque32(16, 16)}, {PngEntry(32, 32)}},
       "warning: entry 2 is PNG data placed after the bitmap data of entry 1", "1 16x16 bmp 32 1128 38"},
      {"fourth bytes all 0", {{alphaZero}}, "warning: entry 1 is a 32-bit bitmap whose fourth bytes are all 0", "1 16x16 bmp 32 "},
      {"mask against alpha", {{maskDisagrees}}, "warning: entry 1 has a mask that disagrees with alpha 0 at 16 pixels", ""},
      {"mask against alpha, odd width", {{maskDisagreesOdd}}, "warning: entry 1 has a mask that disagrees with alpha 0 at 4 pixels", ""},
      {"overlapping data", {{Opaque32(16, 16)}, {Opaque32(16, 16), 0, 0, 32, 38}}, "warning: entries 1 and 2 overlap", ""},
      {"data outside the file", {{Opaque32(16, 16)}, {Opaque32(8, 8), 0, 0, 32, 100000}},
       "warning: entry 2 cannot be read: Ungültige Symboldatei: Bild 2 liegt außerhalb der Datei", ""},
      {"directory size", {{Opaque32(16, 16), 32, 32}}, "warning: entry 1 is listed as 32 x 32 but its image is 16 x 16", ""},
      {"directory depth", {{Opaque32(16, 16), 0, 0, 8}}, "warning: entry 1 is listed with 8 bits per pixel but its image has 32", ""},
      {"directory bytes", {{Opaque32(16, 16), 0, 0, 32, -1, 1000}}, "warning: entry 1 is listed with 1000 bytes but its image takes 1128", ""},
      {"a size twice", {{Opaque32(16, 16)}, {Opaque32(16, 16)}}, "warning: entries 1 and 2 are both 16 x 16 at 32 bits", ""},
  };
  for (const TCase& c : cases) {
    Write("c.ico", IconOf(c.Entries, c.Type));
    const TRun r = Run("info c.ico");
    EXPECT_EQ(r.Code, 0) << c.Name << ": " << r.Err;
    std::istringstream lines(r.Out);
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    std::size_t entryLines = 0, warnings = 0;
    // Sorts each line into one of two counters by its prefix; the increment applies to the counter
    // chosen.
    for (const std::string& line : out) (line.rfind("warning: ", 0) == 0 ? warnings : entryLines)++;
    // One line for each entry, readable or not.
    EXPECT_EQ(entryLines, c.Entries.size()) << c.Name << "\n" << r.Out;
    if (c.Warning.empty()) {
      EXPECT_EQ(warnings, 0u) << c.Name << "\n" << r.Out;
    } else {
      // Asks for the expected warning but does not count the others; just the rows without a
      // warning demand an exact number.
      EXPECT_NE(r.Out.find(c.Warning), std::string::npos) << c.Name << "\n" << r.Out;
    }
    if (!c.FirstLine.empty()) {
      // at throws on an empty listing, so a run without output fails the test instead of reading
      // past the vector.
      EXPECT_EQ(out.at(0).rfind(c.FirstLine, 0), 0u) << c.Name << "\n" << r.Out;
    }
  }
  // An unreadable entry is shown as such, between the readable ones.
  Write("d.ico", IconOf({{Opaque32(16, 16)}, {Opaque32(8, 8), 0, 0, 32, 100000}, {Opaque32(32, 32)}}));
  const TRun damaged = Run("info d.ico");
  EXPECT_EQ(damaged.Code, 0);
  // Nothing can be read at offset 100000, so 8x8 and 328 come from the directory. The newline in
  // front ties the match to the start of a line.
  EXPECT_NE(damaged.Out.find("\n2 8x8 unreadable 328 100000\n3 32x32 bmp 32 "), std::string::npos) << damaged.Out;
  // Many entries pointing at one picture: the first is read, the others listed as
  // overlapping it, so the work stays bounded by the file's size.
  const Bytes picture = Opaque32(256, 256);
  Bytes many;
  PutLE16(many, 0);
  PutLE16(many, 1);
  PutLE16(many, 2000);
  for (int k = 0; k < 2000; ++k) {
    PutLE32(many, 0);  // 256 x 256, no colour count, reserved
    PutLE16(many, 1);
    PutLE16(many, 32);
    PutLE32(many, static_cast<std::uint32_t>(picture.size()));
    // The same offset for all 2000 entries, 32006, right behind the directory; the picture is
    // stored once.
    PutLE32(many, 6 + 16 * 2000);
  }
  many.insert(many.end(), picture.begin(), picture.end());
  Write("m.ico", many);
  const TRun shared = Run("info m.ico");
  EXPECT_EQ(shared.Code, 0);
  EXPECT_EQ(shared.Out.rfind("1 256x256 bmp 32 ", 0), 0u);
  EXPECT_NE(shared.Out.find("\n2000 256x256 unreadable "), std::string::npos);
  EXPECT_NE(shared.Out.find("warning: entries 1 and 2000 overlap in the file"), std::string::npos);
  // The folder for -d has to exist: extract refuses a missing one.
  fs::create_directory(Path("m"));
  const TRun sharedExtract = Run("extract m.ico -d m");
  // The file that info lists with exit code 0 makes extract fail, because entry 2 has no image to
  // write.
  EXPECT_EQ(sharedExtract.Code, 1);
  EXPECT_EQ(sharedExtract.ErrLineBeforeLast(), "morvane-cli: extract of m.ico stopped at entry 2; 1 PNG written");
  // A directory that lists more entries than the file has room for is read as far as it goes.
  Bytes longer = IconOf({{Opaque32(4, 4)}});
  // The low byte of the image count. The file is 6 + 16 + 120 = 142 bytes long, while 200
  // directory entries would need 3206.
  longer[4] = 200;
  Write("l.ico", longer);
  const TRun truncated = Run("info l.ico");
  EXPECT_EQ(truncated.Code, 0) << truncated.Err;
  EXPECT_NE(truncated.Out.find("warning: the directory cannot be read whole: das Verzeichnis nennt 200 Bilder"),
            std::string::npos)
      << truncated.Out;
}

TEST_F(CliIconFiles, InfoOfSeveralFilesAndAsJson) {
  Write("a.ico", IconOf({{PngEntry(48, 48)}}));
  Write("b.cur", IconOf({{Opaque32(16, 16)}}, 2));
  WriteText("not.ico", "hello, no icon");
  // One JSON object per line and file. The offset is 22 as each file has one entry. The PNG's
  // length depends on the encoder, so it is taken from a second encoding of the same picture.
  TRun r = Run("info --json a.ico b.cur");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "{\"file\":\"a.ico\",\"type\":\"icon\",\"entries\":[{\"index\":1,\"width\":48,\"height\":48,\"format\":\"png\","
            "\"bits\":32,\"bytes\":" + std::to_string(PngEntry(48, 48).size()) + ",\"offset\":22}],\"warnings\":[]}\n"
            "{\"file\":\"b.cur\",\"type\":\"cursor\",\"entries\":[{\"index\":1,\"width\":16,\"height\":16,\"format\":\"bmp\","
            "\"bits\":32,\"bytes\":1128,\"offset\":22}],\"warnings\":[]}\n");
  // The bad file stands in the middle, so b.cur in the output shows that a failure does not end
  // the listing; it still sets the exit code to 1. With several files each listing is headed by
  // its name, which a single file does not get.
  r = Run("info a.ico not.ico b.cur");
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.LastErrLine(), "not.ico: Keine Symbol- oder Cursordatei");
  EXPECT_NE(r.Out.find("a.ico:\n1 48x48 png 32 "), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("b.cur:\n1 16x16 bmp 32 1128 22\n"), std::string::npos) << r.Out;
  EXPECT_EQ(Run("info missing.ico").Code, 1);
}

// Every depth an entry may have, extracted pixel for pixel; a further entry of one size
// gets a number.
TEST_F(CliIconFiles, ExtractWritesEveryEntryAsItsPixels) {
  // Palette colours have a fourth byte of 0, so the expectations add full alpha to them.
  const std::vector<std::uint32_t> pal2 = {0x00000000, 0x00FFFFFF};
  std::vector<std::uint32_t> pal16, pal256;
  for (std::uint32_t i = 0; i < 16; ++i) pal16.push_back(i * 0x111111u);
  for (std::uint32_t i = 0; i < 256; ++i) pal256.push_back(i << 8);
  // mod is captured by value because the inner lambda is used after the outer call has returned.
  // The pattern reaches 8 + 3 * 4 = 20, so it wraps at 1 and 4 bits but not at 8.
  const auto index = [](std::uint32_t mod) { return [mod](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>(x + 3 * y) % mod; }; };
  // Just the top-left pixel is masked. It is expected as 0 altogether, its colour included.
  const auto corner = [](std::int32_t x, std::int32_t y) { return x == 0 && y == 0; };
  // A width of 9 leaves a partly filled byte in the mask and at 1 and 4 bits, and padding in the
  // rows, at which a wrong row length would show. In the 32-bit row alpha is x * 28, so the whole
  // first column has alpha 0 and is expected as 0 although it stores a colour.
  struct TCase {
    const char* Name;
    Bytes Entry;
    std::function<std::uint32_t(std::int32_t, std::int32_t)> Expected;
  } cases[] = {
      {"1 bit", BitmapEntry(9, 5, 1, pal2, index(2), corner),
       [&](std::int32_t x, std::int32_t y) { return x == 0 && y == 0 ? 0u : pal2[(x + 3 * y) % 2] | 0xFF000000u; }},
      {"4 bits", BitmapEntry(9, 5, 4, pal16, index(16), corner),
       [&](std::int32_t x, std::int32_t y) { return x == 0 && y == 0 ? 0u : pal16[(x + 3 * y) % 16] | 0xFF000000u; }},
      {"8 bits", BitmapEntry(9, 5, 8, pal256, index(256), corner),
       [&](std::int32_t x, std::int32_t y) { return x == 0 && y == 0 ? 0u : pal256[(x + 3 * y) % 256] | 0xFF000000u; }},
      {"24 bits", BitmapEntry(9, 5, 24, {}, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>(x << 16 | y << 4 | 7); }, corner),
       [](std::int32_t x, std::int32_t y) { return x == 0 && y == 0 ? 0u : static_cast<std::uint32_t>(x << 16 | y << 4 | 7) | 0xFF000000u; }},
      {"32 bits with alpha", BitmapEntry(9, 5, 32, {}, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x * 28) << 24 | y << 8 | 1); }, corner),
       [](std::int32_t x, std::int32_t y) { return x == 0 ? 0u : static_cast<std::uint32_t>((x * 28) << 24 | y << 8 | 1); }},
      {"PNG", PngEntry(9, 5), [](std::int32_t, std::int32_t) { return 0xFF336699u; }},
  };
  for (const TCase& c : cases) {
    // Cleared for each depth, so that no PNG of the row before can be taken for this one's.
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
    // The same image twice: the first takes the plain name e-9x5 and the second gets -2.
    Write("e.ico", IconOf({{c.Entry}, {c.Entry}}));
    const TRun r = Run("extract e.ico -d out");
    ASSERT_EQ(r.Code, 0) << c.Name << ": " << r.Err;
    for (const char* name : {"out/e-9x5.png", "out/e-9x5-2.png"}) {
      const Bytes png = icontest::ReadAll(Path(name));
      icontest::TEntry e;
      icontest::DecodePng(png.data(), png.size(), e);
      // Stops the test on a wrong width before the pixels are indexed.
      ASSERT_EQ(e.Width, 9) << c.Name;
      for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 9; ++x) EXPECT_EQ(e.At(x, y), c.Expected(x, y)) << c.Name << " " << x << "," << y;
    }
  }
  // Beside the file without -d.
  ASSERT_EQ(Run("extract e.ico").Code, 0);
  EXPECT_TRUE(fs::exists(Path("e-9x5-2.png")));
}

TEST_F(CliIconFiles, FailingExtractKeepsWhatItWroteAndNamesTheEntry) {
  Write("d.ico", IconOf({{Opaque32(16, 16)}, {Opaque32(8, 8), 0, 0, 32, 100000}, {Opaque32(32, 32)}}));
  const TRun r = Run("extract d.ico");
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.ErrLineBeforeLast(), "morvane-cli: extract of d.ico stopped at entry 2; 1 PNG written");
  EXPECT_NE(r.LastErrLine().find("Bild 2 liegt außerhalb der Datei"), std::string::npos) << r.Err;
  EXPECT_TRUE(fs::exists(Path("d-16x16.png")));
  // Entry 3 is sound, but extract ends at the first failure and does not reach it.
  EXPECT_FALSE(fs::exists(Path("d-32x32.png")));
  const TRun missing = Run("extract nothere.ico");
  EXPECT_EQ(missing.Code, 1);
  // This file would end in exit code 1 by itself, so the 2 shows that the missing folder is
  // refused before any entry is extracted.
  EXPECT_EQ(Run("extract d.ico -d nothere").Code, 2);
}

}  // namespace

namespace {

TEST_F(CliToolbox, KeepGoingReportsEachFailureAndWritesTheRest) {
  WriteBmp("a.bmp", 4, 4);
  WriteText("b.bmp", "BMxxxxxxxxxxxxxxxxxxxxxxxx");
  WriteBmp("c.bmp", 4, 4);
  WriteText("d.txt", "no picture");
  for (const char* jobs : {"-j 1", "-j 3"}) {
    // Both icons are removed before each round, so each number of workers has to write them anew.
    for (const char* ico : {"a.ico", "c.ico"}) fs::remove(Path(ico));
    const TRun r = Run(std::string("convert -k ") + jobs + " a.bmp b.bmp c.bmp d.txt");
    EXPECT_EQ(r.Code, 1) << jobs;
    // Two lines per failure, its place in the batch and then its message, in batch order. All of
    // stderr is compared, so with three workers the reports may not change order or mix.
    const std::vector<std::string> expected = {
        "morvane-cli: skipped b.bmp (2 of 4)", "Bitmap ist ungültig", "morvane-cli: skipped d.txt (4 of 4)",
        "Cannot make an icon of " + Path("d.txt") + ": it is not a picture in a supported format."};
    EXPECT_EQ(r.ErrLines(), expected) << jobs;
    EXPECT_TRUE(fs::exists(Path("a.ico"))) << jobs;
    EXPECT_TRUE(fs::exists(Path("c.ico"))) << jobs;
  }
  // Nothing fails: exit 0, nothing said.
  const TRun ok = Run("convert --keep-going a.bmp c.bmp");
  EXPECT_EQ(ok.Code, 0);
  EXPECT_EQ(ok.Err, "");
  // A batch refused before anything is written is refused still.
  WriteBmp("x/a.bmp", 4, 4);
  fs::create_directory(Path("icons"));
  // Keeping going covers failures of single pictures; two pictures claiming icons/a.ico still
  // refuse the whole batch with exit code 2.
  EXPECT_EQ(Run("convert -k -d icons a.bmp x/a.bmp").Code, 2);
}

// Progress is for a terminal: shown on a pseudo-terminal, never on a pipe or with --quiet.
TEST_F(CliToolbox, ProgressOnlyOnATerminal) {
  WriteBmp("a.bmp", 4, 4);
  WriteBmp("b.bmp", 4, 4);
  const auto onTerminal = [&](const std::string& args) {
    // script(1) gives the command a pseudo-terminal and copies what it shows.
    return RunCommand("script -qfec " + Quote(Quote(MORVANE_CLI) + " " + args) + " /dev/null").Out;
  };
  // The commands run while this table is being filled, so Shown already holds the output. In the
  // row called pipe stderr goes to a file, which is no terminal either.
  struct TCase {
    const char* Name;
    std::string Shown;
    bool Progress;
  } cases[] = {
      {"terminal", onTerminal("convert a.bmp b.bmp"), true},
      {"terminal, quiet", onTerminal("convert --quiet a.bmp b.bmp"), false},
      {"terminal, -q", onTerminal("convert -q -j 2 a.bmp b.bmp"), false},
      {"pipe", Run("convert a.bmp b.bmp").Err, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Shown.find("morvane-cli: 2 of 2 (b.bmp)") != std::string::npos, c.Progress) << c.Name << ": " << c.Shown;
    if (!c.Progress) {
      // Beyond the missing progress line, nothing at all may be shown.
      EXPECT_EQ(c.Shown, "") << c.Name;
    }
  }
  // The progress line is cleared before a failure's lines, which stay the last.
  WriteText("bad.bmp", "BMxxxxxxxxxxxxxxxxxxxxxxxx");
  const std::string shown = onTerminal("convert a.bmp bad.bmp");
  // The carriage return goes back to the first column and the escape sequence erases to the end of
  // the line, so the longer or shorter text that follows leaves no remains of the progress line.
  EXPECT_NE(shown.find("morvane-cli: 1 of 2 (a.bmp)\r\033[Kmorvane-cli: stopped at bad.bmp (2 of 2); 1 icon written"),
            std::string::npos)
      << shown;
}

}  // namespace
