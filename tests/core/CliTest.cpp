/*
 * Runs the built command-line program through the shell on pictures made in a temporary directory,
 * then judges it by its exit code, its error output and the files it leaves. Exit code 0 stands
 * for success, 1 for a picture that could not be worked and 2 for a wrong command line. The
 * fixture writes the pictures and captures the error output; the tests then read icon headers,
 * compare file bytes or search the dynamic loader's log. Several tests run the program repeatedly
 * in one directory, so they clear or overwrite earlier results where these would blur the next
 * check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "Bitmap.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// What a run left behind: its exit code, or -1 when the shell did not exit normally, and the
// complete error output.
struct Result {
  int code;
  std::string err;
  // Trailing newlines are dropped first, so "a\nb\n" gives "b". Text without an inner newline
  // comes back whole, and empty output gives an empty string.
  std::string lastErrLine() const {
    std::string s = err;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  }
};

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'. An empty string
// becomes '', which still counts as an argument.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// googletest builds a new fixture for each test, so tests do not see one another's files.
class Cli : public ::testing::Test {
protected:
  // The arguments are shell text and are inserted as they stand: callers quote the paths
  // themselves. Standard output is discarded.
  Result Run(const std::string& args) {
    const std::string errFile = (dir_ / "stderr.txt").string();
    const std::string cmd = std::string(Quote(MORVANE_CLI)) + " " + args + " >/dev/null 2>" + Quote(errFile);
    const int status = std::system(cmd.c_str());
    std::string err = test::ReadTextFile(errFile);
    // The capture file lies in the directory under test. It has to go before returning, as some
    // tests count the directory's entries or check their extensions.
    fs::remove(errFile);
    // std::system answers a wait status, not an exit code, so the code has to be extracted from
    // it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(err)};
  }
  std::string Path(const std::string& name) const { return FTemp.File(name); }
  // Marks two opposite corners, red at the top left and blue at the bottom right, so the picture
  // is not uniform. An existing file of that name is replaced. The path returned is not yet quoted
  // for the shell.
  std::string WriteBmp(const std::string& name, TPixelFormat f, std::int32_t w, std::int32_t h) {
    TBitmap b;
    b.SetPixelFormat(f);
    b.SetSize(w, h);
    b.SetPixel(0, 0, RGBColor(255, 0, 0));
    b.SetPixel(w - 1, h - 1, RGBColor(0, 0, 255));
    b.SaveToFile(Path(name));
    return Path(name);
  }

  // Must stay declared before dir_, which is a reference into it; members are initialised in the
  // order of their declaration.
  const test::TTempDir FTemp{"morvane-cli"};
  const fs::path& dir_ = FTemp.Path();
};

}  // namespace

TEST_F(Cli, ConvertWritesIconsOfTheRequestedSize) {
  const std::string a = WriteBmp("a.bmp", pf24bit, 10, 6);
  EXPECT_EQ(Run("convert " + Quote(a)).code, 0);
  // The default icon is 32 x 32 at 32 bits: 6 bytes of file header, 16 of directory entry, 40 of
  // bitmap header, 4096 of pixels and 128 of mask (32 rows of 4 bytes) make 4286.
  EXPECT_EQ(fs::file_size(Path("a.ico")), 4286u);
  EXPECT_EQ(Run("convert --size 48x16 " + Quote(a)).code, 0);
  std::ifstream ico(Path("a.ico"), std::ios::binary);
  char head[8];
  ico.read(head, 8);
  // The directory entry starts after the 6-byte file header, with the width byte and then the
  // height byte.
  EXPECT_EQ(head[6], 48);
  EXPECT_EQ(head[7], 16);
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
  const std::string a = WriteBmp("a.bmp", pf24bit, 2, 2);
  // Covers no command, no picture, a zero width, --size without a height, an unknown command and a
  // decode without an output. Unlike --sizes, --size does not take a single number.
  for (const std::string& args : {std::string(""), std::string("convert"), "convert --size 0x5 " + Quote(a),
                                  "convert --size 32 " + Quote(a), std::string("frobnicate"),
                                  std::string("decode onlyone")}) {
    EXPECT_EQ(Run(args).code, 2) << args;
  }
  EXPECT_EQ(Run("--help").code, 0);
}

TEST_F(Cli, FailuresPrintTheMessageLastAndExitWithOne) {
  const std::string a = WriteBmp("a.bmp", pf24bit, 2, 2);
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(Path("bad.bmp"), std::ios::binary) << "BMxxxxxxxxxxxxxxxxxxxxxxxx";
  }
  // The good picture comes first, so its icon must survive the failure of the second.
  Result r = Run("convert " + Quote(a) + " " + Quote(Path("bad.bmp")));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastErrLine(), "Bitmap ist ungültig");
  EXPECT_TRUE(fs::exists(Path("a.ico")));
  r = Run("convert " + Quote(Path("nothere.png")));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastErrLine(), "Datei " + Path("nothere.png") + " kann nicht geöffnet werden. No such file or directory");
}

TEST_F(Cli, DecodeRoundTripsEveryFormat) {
  // A width of 9 makes the rows uneven: 1-bit rows need 2 bytes and 24-bit rows 27, both padded to
  // a multiple of 4. Equal files mean that decode keeps the pixel format and the headers too.
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    const std::string in = WriteBmp("in.bmp", f, 9, 4);
    // Stops the test on failure, since out.bmp could still be the result of the format before.
    ASSERT_EQ(Run("decode " + Quote(in) + " " + Quote(Path("out.bmp"))).code, 0) << int(f);
    EXPECT_EQ(test::ReadFile(in), test::ReadFile(Path("out.bmp"))) << int(f);
  }
}

TEST_F(Cli, DecodeFailureLeavesNoOutput) {
  {
    std::ofstream(Path("text.txt")) << "hello";
    // With nothing after the two signature letters, reading the header runs out of data. This
    // gives the read error, not the invalid-bitmap message that a full but senseless header gives.
    std::ofstream(Path("bad.bmp"), std::ios::binary) << "BM";
  }
  Result r = Run("decode " + Quote(Path("text.txt")) + " " + Quote(Path("out.bmp")));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lastErrLine().find(Path("text.txt")), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("out.bmp")));
  r = Run("decode " + Quote(Path("bad.bmp")) + " " + Quote(Path("out.bmp")));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastErrLine(), "Stream-Lesefehler");
  EXPECT_FALSE(fs::exists(Path("out.bmp")));
}

// An output that is the picture itself, by whatever name, is refused before anything is
// written: the picture, and a link given as the output, stay as they were.
TEST_F(Cli, DecodeRefusesToReplaceThePicture) {
  const std::string picture = WriteBmp("s.bmp", pf24bit, 3, 2);
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string bytes = read(picture);
  fs::create_hard_link(picture, Path("hard.bmp"));
  fs::create_symlink(picture, Path("soft.bmp"));
  struct Case {
    const char* name;
    std::string input, output;
  };
  // Comparing path strings would catch just the first of these. The others reach the same file
  // through a different spelling, a second directory entry or a link on either side.
  const Case cases[] = {
      {"same name", picture, picture},
      {"./name", picture, (dir_ / "." / "s.bmp").string()},
      {"hard link", picture, Path("hard.bmp")},
      {"symbolic link to the picture", picture, Path("soft.bmp")},
      {"picture given through a symbolic link", Path("soft.bmp"), picture},
  };
  for (const Case& c : cases) {
    const Result r = Run("decode " + Quote(c.input) + " " + Quote(c.output));
    EXPECT_EQ(r.code, 1) << c.name;
    // The whole error output is compared, and the message names the input as it was typed, even
    // when that is the link.
    EXPECT_EQ(r.err, "Cannot decode " + c.input + ": the output file would replace the picture itself.\n") << c.name;
    EXPECT_EQ(read(picture), bytes) << c.name;
    // Writing to a temporary file and renaming it over the output would turn the link into a
    // regular file; this would show it.
    EXPECT_TRUE(fs::is_symlink(Path("soft.bmp"))) << c.name;
    // The three entries are s.bmp, hard.bmp and soft.bmp, so no partial output was left either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3) << c.name;
  }
  // Another file's name is written as before.
  EXPECT_EQ(Run("decode " + Quote(picture) + " " + Quote(Path("other.bmp"))).code, 0);
  EXPECT_EQ(read(Path("other.bmp")), bytes);
}

namespace {

// The directory of an icon file: width byte, height byte and whether the data is PNG.
std::vector<std::string> Directory(const std::string& path) {
  const std::string f = test::ReadTextFile(path);
  std::vector<std::string> out;
  // Going through unsigned char keeps bytes above 127 from becoming negative and spoiling the
  // shifts below.
  const auto u8 = [&f](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(f.at(i))); };
  for (unsigned k = 0; k < (u8(4) | (u8(5) << 8)); ++k) {
    // Entries are 16 bytes each after the 6-byte header, so entry 1 starts at byte 22. The last
    // four bytes of an entry hold the offset of its image, low byte first.
    const std::size_t d = 6 + 16 * k;
    const std::size_t offset = u8(d + 12) | (u8(d + 13) << 8) | (u8(d + 14) << 16) | (u8(d + 15) << 24);
    // A PNG signature has these letters in its second to fourth bytes, hence the step of one.
    const bool png = f.compare(offset + 1, 3, "PNG") == 0;
    out.push_back(std::to_string(u8(d)) + "x" + std::to_string(u8(d + 1)) + (png ? " png" : ""));
  }
  return out;
}

}  // namespace

// The multi-size options: what each accepts, the entries it gives, and the one-line usage
// message naming the option for what it refuses.
TEST_F(Cli, MultiSizeOptions) {
  const std::string a = Quote(WriteBmp("a.bmp", pf24bit, 20, 10));
  struct Case {
    std::string Args;
    int Code;
    std::vector<std::string> Entries;  // on success
    std::string Message;               // on a usage error: a part of the message
  };
  // Sizes keep the order given and repeats are dropped, so 48,16x16,16,32x20,48x48 leaves three
  // entries. PNG starts at 256 by default, and --png-from includes its own value: 64 turns the 64
  // entry into PNG, while 257 leaves 256 as a bitmap. Preset names can be mixed with numbers and
  // are case-sensitive.
  const std::vector<Case> cases = {
      {"--sizes windows", 0, {"16x16", "24x24", "32x32", "48x48", "64x64", "0x0 png"}, ""},
      {"--sizes favicon", 0, {"16x16", "32x32", "48x48"}, ""},
      {"--sizes 48,16x16,16,32x20,48x48", 0, {"48x48", "16x16", "32x20"}, ""},
      {"--sizes 256,64 --png-from 64", 0, {"0x0 png", "64x64 png"}, ""},
      {"--sizes 256 --png-from 257", 0, {"0x0"}, ""},
      {"--sizes favicon,256", 0, {"16x16", "32x32", "48x48", "0x0 png"}, ""},
      {"--size 24x24 --transparency alpha", 0, {"24x24"}, ""},
      {"--fit pad", 0, {"32x32"}, ""},
      {"--sizes 0", 2, {}, "--sizes"},
      {"--sizes 257", 2, {}, "--sizes"},
      {"--sizes 16,,32", 2, {}, "--sizes"},
      {"--sizes 16x", 2, {}, "--sizes"},
      {"--sizes x16", 2, {}, "--sizes"},
      {"--sizes 1e2", 2, {}, "--sizes"},
      {"--sizes ' 16'", 2, {}, "--sizes"},
      {"--sizes Windows", 2, {}, "--sizes"},
      {"--size 16x16 --sizes 32", 2, {}, "--size and --sizes"},
      {"--sizes 16 --transparency opaque", 2, {}, "--transparency"},
      {"--sizes 16 --fit crop", 2, {}, "--fit"},
      {"--sizes 16 --png-from 0", 2, {}, "--png-from"},
      {"--sizes 16 --png-from 12a", 2, {}, "--png-from"},
      {"--size 300x300 --transparency key", 2, {}, "at most 256"},
  };
  for (const Case& c : cases) {
    // Removes the icon of the case before, so that one found afterwards comes from this run.
    fs::remove(Path("a.ico"));
    const Result r = Run("convert " + c.Args + " " + a);
    EXPECT_EQ(r.code, c.Code) << c.Args << ": " << r.err;
    if (c.Code == 0) {
      EXPECT_EQ(Directory(Path("a.ico")), c.Entries) << c.Args;
      EXPECT_EQ(r.err, "") << c.Args;
    } else {
      EXPECT_FALSE(fs::exists(Path("a.ico"))) << c.Args;
      EXPECT_NE(r.lastErrLine().find(c.Message), std::string::npos) << c.Args << ": " << r.err;
      // One newline in the complete output means that no further usage text accompanies the
      // message.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.Args << ": " << r.err;
    }
  }
}

// Icons wider or taller than 256 are written as asked, with a one-line warning.
TEST_F(Cli, LargeIconsWarnButSucceed) {
  const std::string a = Quote(WriteBmp("a.bmp", pf24bit, 4, 4));
  Result r = Run("convert --size 300x40 " + a);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("warning"), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  // The directory has one byte for the width, so 300 is stored as 300 - 256 = 44, while 40 fits as
  // it is.
  EXPECT_EQ(Directory(Path("a.ico")), std::vector<std::string>{"44x40"});
  // 256 itself is still within the limit and gives no warning.
  r = Run("convert --size 256x256 " + a);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

// A batch worked on several files at once behaves as one worked file by file: at the
// first failing file it stops with that file's message; icons before it stay, none after
// it appears, and no temporary file is left.
TEST_F(Cli, ParallelBatchStopsAtTheFirstFailure) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back(WriteBmp("p" + std::to_string(i) + ".bmp", pf24bit, 300, 200));
  // Opening the stream truncates the valid picture written above, which makes the sixth of the
  // twelve files the bad one.
  std::ofstream(Path("p5.bmp"), std::ios::binary) << "BMxxxxxxxxxxxxxxxxxxxxxxxx";
  std::string args;
  for (const auto& n : names) args += " " + Quote(n);
  for (const char* jobs : {"4", "2", "1"}) {
    // Icons of the previous round would otherwise pass for results of this one.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".ico") fs::remove(e.path());
    const Result r = Run(std::string("convert -j ") + jobs + args);
    EXPECT_EQ(r.code, 1) << jobs;
    EXPECT_EQ(r.lastErrLine(), "Bitmap ist ungültig") << jobs;
    // Names appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "p" + std::string.
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(fs::exists(Path(std::string("p").append(std::to_string(i)).append(".ico"))), i < 5) << jobs << " " << i;
    // An unfinished file under any other extension would show up here.
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.ends_with(".bmp") || name.ends_with(".ico")) << name;
    }
  }
  // Without the bad file every icon is written, the same whatever the number of workers.
  fs::remove(Path("p5.bmp"));
  // Index 5 is p5.bmp, just deleted; the list has to match the files on disk before the arguments
  // are rebuilt.
  names.erase(names.begin() + 5);
  args.clear();
  for (const auto& n : names) args += " " + Quote(n);
  // The run with a single worker sets the reference bytes. They are read into memory because the
  // next run writes to the same names.
  ASSERT_EQ(Run("convert -j 1 --sizes 16,48" + args).code, 0);
  std::vector<std::string> one;
  for (const auto& n : names) {
    one.push_back(test::ReadTextFile(n.substr(0, n.size() - 4) + ".ico"));
  }
  ASSERT_EQ(Run("convert -j 3 --sizes 16,48" + args).code, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(test::ReadTextFile(names[i].substr(0, names[i].size() - 4) + ".ico"), one[i]) << i;
  }
  // The quotes make the empty value reach the program as an argument of its own; without them -j
  // would take the first picture as its value.
  for (const char* bad : {"0", "x", "-2", ""}) EXPECT_EQ(Run(std::string("convert -j '") + bad + "'" + args).code, 2) << bad;
}

// A process that meets no metafile maps none of the metafile player's libraries; the
// first metafile loads them.
TEST_F(Cli, VectorLibrariesLoadOnlyForTheirPictures) {
  const std::string a = WriteBmp("a.bmp", pf24bit, 8, 8);
  const auto loaded = [&](const std::string& args) {
    const std::string log = Path("ld.txt");
    // LD_DEBUG makes the dynamic loader log to standard error, which goes to a file here. The
    // assignment applies to this command alone, so the shell's own libraries stay out of the log.
    const std::string cmd = "LD_DEBUG=files " + Quote(MORVANE_CLI) + " " + args + " >/dev/null 2>" + Quote(log);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << args;
    return test::ReadTextFile(log);
  };
  // Both commands are logged, as each could pull in a library by its own path.
  const std::string plain = loaded("convert " + Quote(a)) + loaded("decode " + Quote(a) + " " + Quote(Path("out.bmp")));
  for (const char* lib : {"libQt6", "libicu", "libdbus", "libwmf", "libfreetype", "libmorvane-wmf", "librsvg",
                          "libcairo", "libpango"})
    EXPECT_EQ(plain.find(lib), std::string::npos) << lib;
  EXPECT_NE(plain.find("calling init"), std::string::npos);  // the log did record loading

  // A placeable metafile of one rectangle.
  std::vector<std::uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 32, 0, 32, 0, 96, 0, 0, 0, 0, 0, 0, 0};
  // The checksum of the placeable header is the exclusive or of its first ten 16-bit words, low
  // byte first. Here it comes to 0x5771, stored in bytes 20 and 21 as 71 57. Changing the header
  // above needs no change here.
  std::uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= static_cast<std::uint16_t>(wmf[2 * i] | (wmf[2 * i + 1] << 8));
  wmf[20] = static_cast<std::uint8_t>(sum);
  wmf[21] = static_cast<std::uint8_t>(sum >> 8);
  // Sizes count 16-bit words: 9 for the header, 7 for the rectangle and 3 for the end record make
  // the 19 in the header, and the 7 after it is the largest record. A record added here must be
  // counted in both.
  const std::vector<std::uint8_t> rest = {1, 0, 9, 0, 0, 3, 19, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0,  // header
                                          7, 0, 0, 0, 0x1B, 4, 20, 0, 20, 0, 4, 0, 4, 0,         // Rectangle
                                          3, 0, 0, 0, 0, 0};                                    // end
  wmf.insert(wmf.end(), rest.begin(), rest.end());
  test::WriteFile(Path("r.wmf"), wmf);
  const std::string withMetafile = loaded("decode " + Quote(Path("r.wmf")) + " " + Quote(Path("out.bmp")));
  EXPECT_NE(withMetafile.find("libmorvane-wmf"), std::string::npos);
  EXPECT_NE(withMetafile.find("libwmf"), std::string::npos);
  EXPECT_EQ(withMetafile.find("librsvg"), std::string::npos);

  std::ofstream(Path("s.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
  const std::string withSvg = loaded("decode " + Quote(Path("s.svg")) + " " + Quote(Path("out.bmp")));
  // SVG pictures are drawn by a helper program: the program itself maps none of its libraries.
  for (const char* lib : {"librsvg", "libcairo", "libpango", "libmorvane-wmf"})
    EXPECT_EQ(withSvg.find(lib), std::string::npos) << lib;
  EXPECT_TRUE(fs::exists(Path("out.bmp")));
}

// The decoding libraries of the newer kinds are modules loaded when their kind is met: a
// bitmap, PNG, JPEG or GIF maps none of them, and a WebP picture maps its own only.
TEST_F(Cli, DecoderModulesLoadOnlyForTheirKinds) {
  const auto loaded = [&](const std::string& args) {
    const std::string log = Path("ld.txt");
    const std::string cmd = "LD_DEBUG=libs " + Quote(MORVANE_CLI) + " " + args + " >/dev/null 2>" + Quote(log);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << args;
    return test::ReadTextFile(log);
  };
  // The last entry, with its dash, matches the program's own modules whatever kind they serve.
  const char* kModuleLibraries[] = {"libwebp", "libavif", "libheif", "libde265", "libdav1d", "libaom",
                                    "libtiff", "libjxl", "libmorvane-"};
  std::string plain;
  for (const char* fixture : {"bmp/bmpsuite/g/rgb24.bmp", "png/pngsuite/basn6a08.png",
                              "jpeg/libjpeg-turbo/testorig.jpg", "gif/pillow/hopper.gif"}) {
    const std::string picture = test::FixturePath(fixture).string();
    plain += loaded("decode " + Quote(picture) + " " + Quote(Path("out.bmp")));
    // The copy has no extension, so the kind must be told from the content. Overwriting is needed
    // because the four fixtures take turns under this name.
    fs::copy_file(picture, Path("p"), fs::copy_options::overwrite_existing);
    plain += loaded("convert --sizes 16,32 " + Quote(Path("p")));
  }
  EXPECT_NE(plain.find("calling init"), std::string::npos);  // the log did record loading
  for (const char* lib : kModuleLibraries) EXPECT_EQ(plain.find(lib), std::string::npos) << lib;

  // A 2 x 2 lossless WebP picture (cwebp -lossless).
  test::WriteFile(Path("t.webp"), {0x52, 0x49, 0x46, 0x46, 0x22, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50,
                                   0x38, 0x4c, 0x16, 0x00, 0x00, 0x00, 0x2f, 0x01, 0x40, 0x00, 0x00, 0x0f, 0xb0, 0xff,
                                   0xf3, 0x1f, 0xf3, 0x1f, 0x15, 0x14, 0x02, 0x08, 0x80, 0x82, 0x26, 0xa2, 0xff, 0x31});
  const std::string withWebp = loaded("decode " + Quote(Path("t.webp")) + " " + Quote(Path("out.bmp")));
  EXPECT_NE(withWebp.find("libmorvane-webp"), std::string::npos);
  EXPECT_NE(withWebp.find("libwebp"), std::string::npos);
  // The program's own module prefix is missing from this list, since the WebP module is expected
  // to be loaded.
  for (const char* lib : {"libavif", "libheif", "libtiff", "libjxl"}) EXPECT_EQ(withWebp.find(lib), std::string::npos) << lib;
}

// An icon that would replace another picture of the batch refuses the batch before
// anything is written, naming both, whatever the number of workers; every picture stays.
TEST_F(Cli, IconThatWouldReplaceAnotherPictureOfTheBatchIsRefused) {
  // Here victim is the path that the message must name, which for the hard link is the link and
  // not q.ico.
  struct Case { const char* name; std::string args; std::string victim; };
  const std::string a = WriteBmp("a.bmp", pf24bit, 5, 4);
  const std::string q = WriteBmp("q.bmp", pf24bit, 6, 3);
  // The content is a bitmap; just the name is that of an icon. It is also the name that the icon
  // of q.bmp would get.
  const std::string victim = WriteBmp("q.ico", pf24bit, 7, 2);  // a picture named .ico
  fs::create_hard_link(victim, Path("linked.bmp"));
  // Keeps the bytes from before the first run, against which the picture is compared after each
  // one.
  const std::string before = [&] {
    std::ifstream in(victim, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const Case cases[] = {
      {"the picture after", Quote(a) + " " + Quote(q) + " " + Quote(victim), victim},
      {"the picture before", Quote(victim) + " " + Quote(q), victim},
      {"by another name", Quote(q) + " " + Quote(Path("./q.ico")), victim},
      // linked.bmp is the same file as q.ico, which q.bmp's icon would replace.
      {"a hard link to it", Quote(q) + " " + Quote(Path("linked.bmp")), Path("linked.bmp")},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.name) + " -j " + jobs);
      // The message blames q.bmp wherever it stands in the list, so neither the order of the
      // arguments nor the number of workers may change it.
      const Result r = Run(std::string("convert -j ") + jobs + " " + c.args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.lastErrLine(), "Cannot make an icon of " + q + ": the icon file would replace " + c.victim +
                                     ", another picture of the batch.");
      // In the first case a.bmp comes before the conflict and could be converted without harm.
      // That it has no icon shows that the whole batch is checked before work starts.
      EXPECT_FALSE(fs::exists(Path("a.ico")));
      std::ifstream in(victim, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    }
  }
}
