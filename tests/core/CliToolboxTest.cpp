// The command line's toolbox: where a failing batch stopped, empty option values, icons
// into a folder, icons combined from several pictures, cursors, and reading icon files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "Bitmap.h"
#include "IconParse.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct TRun {
  int Code = -1;
  std::string Out, Err;
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string LastErrLine() const {
    const auto lines = ErrLines();
    return lines.empty() ? std::string() : lines.back();
  }
  // The line before the last, where a failing batch says where it stood.
  std::string ErrLineBeforeLast() const {
    const auto lines = ErrLines();
    return lines.size() < 2 ? std::string() : lines[lines.size() - 2];
  }
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CliToolbox : public ::testing::Test {
protected:
  // Runs morvane-cli in the test's folder, so that names may be given relative to it.
  TRun Run(const std::string& args) {
    const std::string out = (FTemp.Path() / ".stdout").string(), err = (FTemp.Path() / ".stderr").string();
    const std::string cmd = "cd " + Quote(FTemp.Path().string()) + " && " + Quote(MORVANE_CLI) + " " + args + " >" +
                            Quote(out) + " 2>" + Quote(err) + " </dev/null";
    const int status = std::system(cmd.c_str());
    TRun r;
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = test::ReadTextFile(out);
    r.Err = test::ReadTextFile(err);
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
    b.SetPixel(0, 0, RGBColor(255, 0, 0));
    b.SetPixel(w - 1, h - 1, RGBColor(0, 0, 255));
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
  WriteText("photos/b.bmp", "BMxxxxxxxxxxxxxxxxxxxxxxxx");
  WriteBmp("photos/c.bmp", 4, 4);
  for (const char* jobs : {"-j 1", "-j 4"}) {
    fs::remove(Path("photos/a.ico"));
    const TRun r = Run(std::string("convert ") + jobs + " photos/a.bmp photos/b.bmp photos/c.bmp");
    EXPECT_EQ(r.Code, 1) << jobs;
    EXPECT_EQ(r.LastErrLine(), "Bitmap ist ungültig") << jobs;
    EXPECT_EQ(r.ErrLineBeforeLast(), "morvane-cli: stopped at photos/b.bmp (2 of 3); 1 icon written") << jobs;
    EXPECT_TRUE(fs::exists(Path("photos/a.ico")));
    EXPECT_FALSE(fs::exists(Path("photos/c.ico")));
  }
  const TRun first = Run("convert photos/b.bmp photos/a.bmp");
  EXPECT_EQ(first.ErrLineBeforeLast(), "morvane-cli: stopped at photos/b.bmp (1 of 2); 0 icons written");
}

TEST_F(CliToolbox, EmptyOptionValuesAreRefusedByName) {
  WriteBmp("a.bmp", 4, 4);
  for (const std::string option : {"--sizes", "--transparency", "--fit", "--png-from", "--jobs"}) {
    const TRun r = Run("convert " + option + " '' a.bmp");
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
      EXPECT_EQ(e.At(0, e.Height - 1) >> 24, c.KeyedBottomLeft ? 0u : 255u) << c.Name << " " << e.Width;
      if (!c.KeyedBottomLeft) {
        EXPECT_TRUE(std::all_of(e.Pixels.begin(), e.Pixels.end(), [](std::uint32_t p) { return (p >> 24) == 255; }))
            << c.Name;
      }
    }
  }
  // The key is still there when asked for.
  ASSERT_EQ(Run("convert --sizes 16 --transparency key lossy.jpg").Code, 0);
  EXPECT_EQ(Entries("lossy.ico")[0].At(0, 15) >> 24, 0u);
}

}  // namespace
