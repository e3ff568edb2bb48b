/*
 * Checks how TPic2Icon turns picture files into icon files: telling the kind from the bytes,
 * naming the icon, loading one picture and running a batch. The batch tests write small pictures
 * to a temporary folder, set a file, a list and an icon size, call ConvertAll, then look at the
 * .ico files and at what the converter kept. Current file name, list and icon size carry over from
 * one run to the next. A finished batch empties the list, while an error or the stop flag keeps
 * it, so the next run starts from the first entry.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "Exceptions.h"
#include "PkToIconConverter.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// A small 24-bit Windows bitmap of one colour, written through the platform's writer.
std::vector<std::uint8_t> BmpBytes(std::int32_t w, std::int32_t h, TColor c) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  b.FillRect({0, 0, w, h}, c);
  TMemoryStream s;
  b.SaveToStream(s);
  return s.Data();
}

}  // namespace

TEST(KindDetection, SignaturesAndNearMisses) {
  const test::TTempDir dir("morvane-core");
  struct Case { const char* name; std::vector<std::uint8_t> bytes; TPictureKind kind; };
  // Pairs sit on both sides of a rule. Two bytes are enough for a PNG, but WEBP must be complete
  // at offset 8. In "brand past the box" the box states a length of 16, so the heic at offset 16
  // lies outside it and must not count.
  const Case cases[] = {
      {"empty", {}, picUnknown},
      {"bmp", {'B', 'M', 0, 0}, picBitmap},
      {"lone B", {'B'}, picUnknown},
      {"jpeg", {0xFF, 0xD8, 0xFF}, picJpeg},
      {"png two bytes", {0x89, 0x50}, picPng},
      {"png named jpg", {0x89, 0x50, 0x4E, 0x47}, picPng},
      {"icon", {0, 0, 1, 0, 1, 0}, picIcon},
      {"icon of three bytes", {0, 0, 1}, picIcon},
      {"cursor", {0, 0, 2, 0}, picCursor},
      {"placeable metafile", {0xD7, 0xCD, 0xC6, 0x9A, 0, 0}, picMetafile},
      {"enhanced metafile", {1, 0, 0, 0, 0x6C, 0, 0, 0}, picUnknown},
      {"gif87a", {'G', 'I', 'F', '8', '7', 'a'}, picGif},
      {"gif89a", {'G', 'I', 'F', '8', '9', 'a'}, picGif},
      {"gif7", {'G', 'I', 'F', '7'}, picUnknown},
      {"text", {'h', 'e', 'l', 'l', 'o'}, picUnknown},
      {"webp", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, picWebp},
      {"riff wave", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, picUnknown},
      {"webp cut short", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B'}, picUnknown},
      {"avif major brand", {0, 0, 0, 20, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1'}, picAvif},
      {"avif sequence compatible", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'a', 'v', 'i', 's'}, picAvif},
      {"heic", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'}, picHeif},
      {"heif by mif1 alone", {0, 0, 0, 20, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0, 'm', 'i', 'f', '1'}, picHeif},
      {"mp4 video", {0, 0, 0, 20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0, 'm', 'p', '4', '1'}, picUnknown},
      {"brand past the box", {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0, 'h', 'e', 'i', 'c'}, picUnknown},
      {"tiff little-endian", {'I', 'I', 0x2A, 0}, picTiff},
      {"tiff big-endian", {'M', 'M', 0, 0x2A}, picTiff},
      {"bigtiff", {'I', 'I', 0x2B, 0}, picTiff},
      {"tiff mixed order", {'I', 'I', 0, 0x2A}, picUnknown},
      {"jxl codestream", {0xFF, 0x0A}, picJxl},
      {"jxl container", {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, picJxl},
      {"jxl container cut short", {0, 0, 0, 0x0C, 'J', 'X', 'L', ' '}, picUnknown},
  };
  // One converter serves all the cases, because DetectKind takes the path to look at as an
  // argument.
  TPic2Icon converter("");
  for (const auto& c : cases) {
    // File names carry misleading extensions: only the bytes count.
    EXPECT_EQ(converter.DetectKind(dir.Write(std::string(c.name) + ".jpg", c.bytes)), c.kind) << c.name;
  }
  // A file that cannot be read is reported as an unknown kind, not as an exception.
  EXPECT_EQ(converter.DetectKind(dir.File("missing.png")), picUnknown);
  EXPECT_EQ(converter.DetectKind(dir.File("")), picUnknown);  // a folder
  // An empty signature matches nothing, even in a file that has bytes.
  EXPECT_FALSE(TCommonPicFunctions::CheckSignature(dir.Write("x", {1}), {}, 0));
  // The last argument is the offset: 2, 3 is found at offset 1 of 1, 2, 3.
  EXPECT_TRUE(TCommonPicFunctions::CheckSignature(dir.Write("y", {1, 2, 3}), {2, 3}, 1));
}

TEST(Converter, IconFileNames) {
  // Only the last dot of the file name itself starts the extension. The dot in /my.pics is left
  // alone, photo.large.png loses just .png, and .hidden counts as all extension, which leaves
  // .ico.
  const std::pair<const char*, const char*> cases[] = {
      {"/pics/photo.large.png", "/pics/photo.large.ico"},
      {"/pics/photo", "/pics/photo.ico"},
      {"/my.pics/photo", "/my.pics/photo.ico"},
      {"/pics/PHOTO.PNG", "/pics/PHOTO.ico"},
      {"photo.", "photo.ico"},
      {"/pics/.hidden", "/pics/.ico"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TPic2Icon::IconFileNameFor(in), out) << in;
}

TEST(Converter, IconFileNamesInAnOutputFolder) {
  struct Case {
    const char* Folder;
    const char* Picture;
    const char* Icon;
  };
  // The output folder takes the place of the picture's own folder. A trailing slash is not
  // doubled, a picture without a folder still lands in the output folder, and a relative folder
  // stays relative.
  const Case cases[] = {
      {"/out", "/pics/photo.large.png", "/out/photo.large.ico"},
      {"/out/", "/pics/photo.png", "/out/photo.ico"},
      {"/out", "/my.pics/photo", "/out/photo.ico"},
      {"/out", "photo.png", "/out/photo.ico"},
      {"out", "/pics/.hidden", "out/.ico"},
  };
  for (const Case& c : cases) {
    TIconRequest request;
    request.OutputFolder = c.Folder;
    EXPECT_EQ(request.IconFileNameFor(c.Picture), c.Icon) << c.Folder << " " << c.Picture;
  }
}

TEST(Converter, NewConverterDefaults) {
  TPic2Icon c("x");
  // 0 by 0 is a size ConvertAll refuses, so a caller has to set one before a run.
  EXPECT_EQ(c.IconWidth(), 0);
  EXPECT_EQ(c.IconHeight(), 0);
  EXPECT_EQ(c.Kind(), picUnknown);
  EXPECT_TRUE(c.FileList().empty());
  EXPECT_TRUE(c.Bitmap().Empty());
}

TEST(Converter, GetPicture) {
  const test::TTempDir dir("morvane-core");
  const std::string a = dir.Write("a.bmp", BmpBytes(3, 2, clBlack));
  // Naming a missing file raises nothing, neither here nor in GetPicture, which answers with null.
  TPic2Icon none(dir.File("missing.bmp"));
  EXPECT_EQ(none.GetPicture(), nullptr);
  none.SetFileList({});
  EXPECT_EQ(none.GetPicture(), nullptr);
  // The new list wins over the missing file given to the constructor: GetPicture loads a and makes
  // it the current file.
  none.SetFileList({a});
  TBitmap* pic = none.GetPicture();
  ASSERT_NE(pic, nullptr);
  // The result points at the converter's own bitmap, not at a copy, so the caller must not delete
  // it.
  EXPECT_EQ(pic, &none.Bitmap());
  EXPECT_EQ(none.FileName(), a);
  EXPECT_EQ(none.Kind(), picBitmap);
  EXPECT_EQ(pic->Width(), 3);
  // An unknown first file is not loaded and raises nothing.
  TPic2Icon unknown(dir.Write("u.png", {'x'}));
  // Unlike a missing file, an unknown one gives a non-null pointer to an empty bitmap. Testing for
  // null alone does not show that a picture was loaded.
  ASSERT_NE(unknown.GetPicture(), nullptr);
  EXPECT_TRUE(unknown.Bitmap().Empty());
  EXPECT_EQ(unknown.Kind(), picUnknown);
}

TEST(Converter, BatchConvertsInOrderAndEmptiesList) {
  const test::TTempDir dir("morvane-core");
  const std::string a = dir.Write("a.bmp", BmpBytes(4, 4, clBlack));
  const std::string b = dir.Write("b.x.bmp", BmpBytes(5, 3, clWhite));
  const std::string c = dir.Write("c", BmpBytes(2, 2, RGBColor(1, 2, 3)));
  TPic2Icon conv(a);
  conv.SetFileList({a, b, c});
  conv.SetIconHeight(32);
  conv.SetIconWidth(32);
  conv.ConvertAll();
  // The size follows from the 32 by 32 icon, not from the pictures: 6 bytes of header, 16 of
  // directory entry, 40 of bitmap header, 32 * 32 * 4 = 4096 of pixels and 32 * 4 = 128 of mask
  // make 4286.
  for (const char* ico : {"a.ico", "b.x.ico", "c.ico"}) EXPECT_EQ(fs::file_size(dir.File(ico)), 4286u) << ico;
  EXPECT_TRUE(conv.FileList().empty());
  // The last file stays current after the list is emptied, and that is what a further run has to
  // work on.
  EXPECT_EQ(conv.FileName(), c);
  // A second run converts the last file only.
  fs::remove(dir.File("a.ico"));
  fs::remove(dir.File("c.ico"));
  conv.ConvertAll();
  EXPECT_FALSE(fs::exists(dir.File("a.ico")));
  EXPECT_TRUE(fs::exists(dir.File("c.ico")));
}

TEST(Converter, CurrentFileMissingFromListIsAppended) {
  const test::TTempDir dir("morvane-core");
  const std::string a = dir.Write("a.bmp", BmpBytes(2, 2, clBlack));
  const std::string b = dir.Write("b.bmp", BmpBytes(2, 2, clBlack));
  TPic2Icon conv(b);
  // Setting the list does not change the current file, so b is still current and joins the run
  // although the list names only a.
  conv.SetFileList({a});
  conv.SetIconWidth(16);
  conv.SetIconHeight(16);
  conv.ConvertAll();
  EXPECT_TRUE(fs::exists(dir.File("a.ico")));
  EXPECT_TRUE(fs::exists(dir.File("b.ico")));
}

TEST(Converter, ErrorStopsBatchAndKeepsList) {
  const test::TTempDir dir("morvane-core");
  const std::string a = dir.Write("a.bmp", BmpBytes(2, 2, clBlack));
  auto broken = BmpBytes(2, 2, clBlack);
  // Offset 14 is where the info header starts, right after the 14-byte file header. The BM
  // signature stays intact, so the file is still taken for a bitmap and the failure comes from
  // reading it.
  broken[14] = 99;  // header size no reader knows
  const std::string b = dir.Write("b.bmp", broken);
  const std::string c = dir.Write("c.bmp", BmpBytes(2, 2, clBlack));
  TPic2Icon conv(a);
  conv.SetFileList({a, b, c});
  conv.SetIconWidth(8);
  conv.SetIconHeight(8);
  try {
    conv.ConvertAll();
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Bitmap ist ungültig");
  }
  // Icons written before the error stay on disk, and nothing after the broken file is made.
  EXPECT_TRUE(fs::exists(dir.File("a.ico")));
  EXPECT_FALSE(fs::exists(dir.File("b.ico")));
  EXPECT_FALSE(fs::exists(dir.File("c.ico")));
  // The current file names the picture that failed, which lets a caller report it.
  EXPECT_EQ(conv.FileName(), b);
  EXPECT_EQ(conv.FileList().size(), 3u);
  // Mended, the next run starts again from the first entry.
  dir.Write("b.bmp", BmpBytes(2, 2, clBlack));
  // Removing a.ico proves that the next run makes it again and does not resume at b.
  fs::remove(dir.File("a.ico"));
  conv.ConvertAll();
  for (const char* ico : {"a.ico", "b.ico", "c.ico"}) EXPECT_TRUE(fs::exists(dir.File(ico))) << ico;
}

// Each icon written is reported in list order; once the stop flag is set no picture
// starts, the ones in flight are written, and the list stays for the next run.
TEST(Converter, TheBatchReportsEachIconAndStopsAtTheFlag) {
  for (const int jobs : {1, 4}) {
    const test::TTempDir dir("morvane-core");
    // 40 is more than the largest count accepted below, 2 + 4 * 9 = 38, so even with four jobs
    // some pictures must be left unstarted.
    constexpr std::size_t kCount = 40;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < kCount; ++i)
      files.push_back(dir.Write(std::string("p").append(std::to_string(100 + i)).append(".bmp"), BmpBytes(300, 200, RGBColor(i, 0, 0))));
    TPic2Icon conv(files[0]);
    conv.SetFileList(files);
    conv.SetIconWidth(32);
    conv.SetIconHeight(32);
    conv.SetJobs(jobs);
    std::atomic<bool> stop = false;
    conv.SetStopFlag(&stop);
    std::vector<std::pair<std::size_t, std::string>> reported;
    // The vector has no lock, so the test counts on the calls coming one at a time, with four jobs
    // as well.
    conv.OnIconWritten = [&](std::size_t index, const std::string& icon) {
      reported.emplace_back(index, icon);
      if (reported.size() == 2) stop = true;
    };
    conv.ConvertAll();
    EXPECT_TRUE(conv.Stopped()) << jobs;
    EXPECT_EQ(conv.FileList(), files) << jobs;
    // The two before the flag, and at most one more per worker that had started.
    ASSERT_GE(reported.size(), 2u) << jobs;
    // The limit is 11 icons for one job and 38 for four.
    EXPECT_LE(reported.size(), 2u + static_cast<std::size_t>(jobs) * 9) << jobs;
    for (std::size_t i = 0; i < kCount; ++i) {
      const std::string icon = TPic2Icon::IconFileNameFor(files[i]);
      // Reports have to form an unbroken run from index 0. Files past its end must have no icon,
      // so an icon written without a report fails here.
      if (i < reported.size()) {
        EXPECT_EQ(reported[i], std::make_pair(i, icon)) << jobs;
        EXPECT_EQ(fs::file_size(icon), 4286u) << jobs << " " << icon;
      } else {
        EXPECT_FALSE(fs::exists(icon)) << jobs << " " << icon;
      }
    }
    // Without the flag the next run makes them all, from the first.
    stop = false;
    reported.clear();
    // The first callback would set the flag again at the second icon, so it is replaced before the
    // full run.
    conv.OnIconWritten = [&](std::size_t index, const std::string& icon) { reported.emplace_back(index, icon); };
    conv.ConvertAll();
    EXPECT_FALSE(conv.Stopped()) << jobs;
    // files[0] is both the current file and in the list. A count of exactly 40 shows that it is
    // not converted twice.
    EXPECT_EQ(reported.size(), kCount) << jobs;
    EXPECT_TRUE(conv.FileList().empty()) << jobs;
  }
}

TEST(Converter, SizeFailuresReachTheCaller) {
  const test::TTempDir dir("morvane-core");
  const std::string a = dir.Write("a.bmp", BmpBytes(2, 2, clBlack));
  struct Case { std::int32_t w, h; };
  // One bad side is enough: the second and third cases pair a side of 32 with one that is too
  // large.
  for (const Case& c : {Case{0, 0}, Case{32, 32769}, Case{2000000000, 32}}) {
    TPic2Icon conv(a);
    conv.SetIconWidth(c.w);
    conv.SetIconHeight(c.h);
    try {
      conv.ConvertAll();
      // ADD_FAILURE lets the loop go on to the remaining sizes, where FAIL would leave the test.
      ADD_FAILURE() << c.w << "x" << c.h;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Ungültige Bildgröße") << c.w << "x" << c.h;
    }
    EXPECT_FALSE(fs::exists(dir.File("a.ico")));
  }
}

TEST(Converter, MinusOneTakesThePictureSizeOnce) {
  const test::TTempDir dir("morvane-core");
  const std::string a = dir.Write("a.bmp", BmpBytes(7, 5, clBlack));
  const std::string b = dir.Write("b.bmp", BmpBytes(3, 3, clBlack));
  TPic2Icon conv(a);
  conv.SetFileList({a, b});
  conv.SetIconWidth(-1);
  conv.SetIconHeight(-1);
  conv.ConvertAll();
  // The first picture replaces -1 with its own 7 by 5, and these values stay set. The 3 by 3
  // picture b therefore also becomes a 7 by 5 icon.
  EXPECT_EQ(conv.IconWidth(), 7);
  EXPECT_EQ(conv.IconHeight(), 5);
  std::ifstream ico(dir.File("b.ico"), std::ios::binary);
  char head[8];
  ico.read(head, 8);
  // The icon header takes 6 bytes, so bytes 6 and 7 are the width and height in the first
  // directory entry.
  EXPECT_EQ(head[6], 7);
  EXPECT_EQ(head[7], 5);
}

TEST(Converter, UnknownIconAndSelfNamedInputsEndTheBatch) {
  const test::TTempDir dir("morvane-core");
  const std::string good = dir.Write("good.bmp", BmpBytes(2, 2, clBlack));
  const std::string text = dir.Write("notes.txt", {'h', 'i'});
  // These bytes are detected as picIcon, yet an icon is refused as input with the same message as
  // plain text.
  const std::string icon = dir.Write("old.ico", {0, 0, 1, 0, 1, 0});
  // The content is a valid bitmap, but replacing the extension gives pic.ico again, so writing the
  // icon would overwrite its source.
  const std::string selfNamed = dir.Write("pic.ico", BmpBytes(2, 2, clWhite));
  struct Case { std::string file; std::string message; };
  const Case cases[] = {
      {text, "Cannot make an icon of " + text + ": it is not a picture in a supported format."},
      {icon, "Cannot make an icon of " + icon + ": it is not a picture in a supported format."},
      {selfNamed, "Cannot make an icon of " + selfNamed + ": the icon file would replace the picture itself."},
      {dir.File("gone.bmp"), "Datei " + dir.File("gone.bmp") + " kann nicht geöffnet werden. No such file or directory"},
  };
  for (const auto& c : cases) {
    TPic2Icon conv(good);
    conv.SetFileList({good, c.file});
    conv.SetIconWidth(4);
    conv.SetIconHeight(4);
    try {
      conv.ConvertAll();
      ADD_FAILURE() << c.file;
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_TRUE(fs::exists(dir.File("good.ico")));
    EXPECT_FALSE(fs::exists(dir.File("notes.ico")));
  }
  // The self-named input is left as it was.
  EXPECT_EQ(fs::file_size(selfNamed), BmpBytes(2, 2, clWhite).size());
}

TEST(Converter, UnwritableTargetReportsCreateError) {
  // A folder in the icon's place: unwritable even for root.
  const test::TTempDir dir("morvane-core");
  const std::string a = dir.Write("a.bmp", BmpBytes(2, 2, clBlack));
  fs::create_directories(dir.File("a.ico"));
  TPic2Icon conv(a);
  conv.SetIconWidth(4);
  conv.SetIconHeight(4);
  try {
    conv.ConvertAll();
    FAIL();
  } catch (const EFCreateError& e) {
    // The message ends with the system's own text for the error, here that of opening a folder for
    // writing.
    EXPECT_EQ(std::string(e.what()), "Datei \"" + dir.File("a.ico") + "\" kann nicht erstellt werden. Is a directory");
  }
}
