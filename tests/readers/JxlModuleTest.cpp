// The JPEG XL decoder module: what Open reports, rows laid out as the target asks, every
// cut of a file refused as cut short with nothing on the standard error stream, also from
// several threads at once, and the host's refusals. Pixels against djxl: the test
// jxl_pictures_match_djxl (tests/kinds/jxl).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileErrors.h"
#include "Fixtures.h"
#include "IconRequest.h"
#include "ModulePicture.h"
#include "PictureSource.h"
#include "TempDir.h"

namespace morvane {
namespace {

const TModuleKind kJxl = {"JPEG XL", "libmorvane-jxl.so", "libjxl0.7"};

std::string Fixture(const std::string& name) { return test::FixturePath("jxl/" + name).string(); }

struct TInfoCase {
  const char* File;
  std::uint32_t Width, Height;
  bool HasAlpha, Lossy;
};

// libjxl turns the picture upright itself (orientations 5, 6 and 7 here): the size is the
// upright one and the orientation reported 1, so that the host turns nothing more.
TEST(JxlModule, OpenReportsTheUprightSizeAlphaAndCoding) {
  const TInfoCase cases[] = {
      {"rgb8-lossless.jxl", 64, 48, false, false},
      {"rgb8-lossless-container.jxl", 64, 48, false, false},
      {"rgb8-lossy.jxl", 64, 48, false, true},
      {"rgba8-lossy.jxl", 64, 48, true, true},
      {"greyalpha8-lossless.jxl", 48, 32, true, false},
      {"orientation-6-lossless.jxl", 16, 24, false, false},
      {"conformance/sunset_logo.jxl", 924, 1386, true, false},
      {"conformance/bench_oriented_brg.jxl", 606, 500, false, false},
      {"conformance/alpha_premultiplied.jxl", 1024, 1024, true, true},
      {"header-16384x16384.jxl", 16384, 16384, false, true},
  };
  for (const TInfoCase& c : cases) {
    SCOPED_TRACE(c.File);
    TModulePicture picture;
    picture.LoadFromFile(Fixture(c.File), kJxl);
    const TModulePictureInfo& info = picture.Info();
    EXPECT_EQ(info.Width, c.Width);
    EXPECT_EQ(info.Height, c.Height);
    EXPECT_EQ(info.Orientation, 1);
    EXPECT_EQ(info.HasAlpha != 0, c.HasAlpha);
    EXPECT_EQ(info.Lossy != 0, c.Lossy);
    EXPECT_EQ(picture.Width(true), c.Width);
    EXPECT_EQ(picture.Height(true), c.Height);
  }
}

// Decodes the file's bytes through the module into rows stride bytes apart (negative:
// bottom row first in memory), with guard bytes around and between the rows; answers the
// rows top first, and whether every guard byte is as it was.
struct TDecoded {
  std::vector<std::vector<std::uint8_t>> Rows;
  bool GuardsKept = true;
};
TDecoded DecodeWithStride(const std::vector<std::uint8_t>& bytes, std::ptrdiff_t padding, bool bottomUp) {
  const TPictureModuleApi& api = PictureModule(kJxl);
  TModulePictureInfo info{};
  char message[kModuleMessageBytes] = {};
  void* decoder = api.Open(bytes.data(), bytes.size(), &info, message);
  if (decoder == nullptr) throw std::runtime_error(message);
  const std::size_t rowBytes = std::size_t{info.Width} * (info.HasAlpha ? 4 : 3);
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(rowBytes) + padding;
  constexpr std::uint8_t kGuard = 0xA5;
  std::vector<std::uint8_t> memory(static_cast<std::size_t>(step) * (info.Height + 2), kGuard);
  std::uint8_t* first = memory.data() + step * (bottomUp ? info.Height : 1);
  const TModuleTarget target{first, bottomUp ? -step : step};
  const std::int32_t done = api.Decode(decoder, &target, message);
  api.Close(decoder);
  if (done == 0) throw std::runtime_error(message);
  TDecoded decoded;
  for (std::uint32_t y = 0; y < info.Height; ++y) {
    const std::uint8_t* row = first + target.Stride * static_cast<std::ptrdiff_t>(y);
    decoded.Rows.emplace_back(row, row + rowBytes);
  }
  // What lies outside the rows: the padding after each, the row before and after them all.
  for (std::size_t i = 0; i < memory.size(); ++i) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) - step;
    const bool inRow = offset >= 0 && offset / step < static_cast<std::ptrdiff_t>(info.Height) &&
                       offset % step < static_cast<std::ptrdiff_t>(rowBytes);
    if (!inRow && memory[i] != kGuard) decoded.GuardsKept = false;
  }
  return decoded;
}

// Rows top down at any stride take libjxl's output in place (red and blue swapped after);
// rows bottom up go through its callback.
TEST(JxlModule, RowsGoWhereTheTargetsStridePutsThem) {
  for (const char* file : {"rgb8-lossless.jxl", "rgba8-lossless.jxl", "grey8-lossy.jxl", "testdata/1x1_exif_xmp.jxl"}) {
    SCOPED_TRACE(file);
    const std::vector<std::uint8_t> bytes = test::ReadFile(Fixture(file));
    const TDecoded packed = DecodeWithStride(bytes, 0, false);
    for (const auto& [padding, bottomUp] : {std::pair{0, true}, std::pair{5, false}, std::pair{3, true}}) {
      SCOPED_TRACE(testing::Message() << "padding " << padding << (bottomUp ? ", bottom up" : ", top down"));
      const TDecoded other = DecodeWithStride(bytes, padding, bottomUp);
      EXPECT_TRUE(other.GuardsKept);
      EXPECT_EQ(other.Rows, packed.Rows);
    }
  }
}

// Blue first: the stored top-left corner of the orientation fixture is blue.
TEST(JxlModule, ColoursComeBlueFirst) {
  const TDecoded decoded = DecodeWithStride(test::ReadFile(Fixture("orientation-6-lossless.jxl")), 0, false);
  const std::vector<std::uint8_t>& top = decoded.Rows.front();
  const std::uint8_t* corner = &top[top.size() - 3];  // turned 90 degrees clockwise: top right
  EXPECT_GT(corner[0], 220);
  EXPECT_LT(corner[2], 80);
}

// The standard error stream, fd 2, sent to a file while the object lives.
class TCapturedErrors {
public:
  explicit TCapturedErrors(const std::string& path) {
    std::fflush(stderr);
    FSaved = ::dup(2);
    FFile = std::fopen(path.c_str(), "w+");
    ::dup2(::fileno(FFile), 2);
  }
  ~TCapturedErrors() {
    std::fflush(stderr);
    ::dup2(FSaved, 2);
    ::close(FSaved);
    std::fclose(FFile);
  }
  TCapturedErrors(const TCapturedErrors&) = delete;
  TCapturedErrors& operator=(const TCapturedErrors&) = delete;

private:
  int FSaved;
  std::FILE* FFile;
};

// What the module makes of the bytes: "decoded", or the reason Open or Decode gives.
std::string Outcome(const std::vector<std::uint8_t>& bytes) {
  const TPictureModuleApi& api = PictureModule(kJxl);
  TModulePictureInfo info{};
  char message[kModuleMessageBytes] = {};
  void* decoder = api.Open(bytes.data(), bytes.size(), &info, message);
  if (decoder == nullptr) return std::string("Open: ") + message;
  std::vector<std::uint8_t> pixels(std::size_t{info.Width} * info.Height * 4);
  const TModuleTarget target{pixels.data(), static_cast<std::ptrdiff_t>(info.Width * (info.HasAlpha ? 4 : 3))};
  const std::int32_t done = api.Decode(decoder, &target, message);
  api.Close(decoder);
  return done != 0 ? "decoded" : std::string("Decode: ") + message;
}

constexpr const char* kHeaderCut = "Open: the file ends within the picture's header";
constexpr const char* kDataCut = "Decode: the file ends before the picture is complete";

// Every cut of the bytes, from none to all but the last: Open refuses it as cut within
// the headers, or Decode as cut within the picture, or the whole first frame is there
// already (an animation cut later). Answers the outcomes that were not one of these.
std::vector<std::string> CutEveryWhere(const std::vector<std::uint8_t>& whole) {
  std::vector<std::string> wrong;
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const std::string outcome =
        Outcome(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    if (outcome != kHeaderCut && outcome != kDataCut && outcome != "decoded")
      wrong.push_back(std::to_string(length) + ": " + outcome);
  }
  return wrong;
}

TEST(JxlModule, EveryCutIsRefusedAsCutShortWithNothingPrinted) {
  test::TTempDir dir;
  const std::string errors = dir.File("stderr");
  for (const char* file : {"rgb8-lossless-container.jxl", "rgba8-lossy.jxl", "animation-3-frames.jxl"}) {
    SCOPED_TRACE(file);
    const std::vector<std::uint8_t> whole = test::ReadFile(Fixture(file));
    std::vector<std::string> wrong;
    {
      const TCapturedErrors captured(errors);
      wrong = CutEveryWhere(whole);
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(test::ReadTextFile(errors), "");
  }
}

// libjxl notes the place and reason of every fault it finds on the standard error stream;
// none of it gets there. Every byte of a file in turn made its complement: each copy is
// decoded or refused with one of the module's reasons.
TEST(JxlModule, DamagedFilesAreRefusedWithNothingPrinted) {
  test::TTempDir dir;
  const std::string errors = dir.File("stderr");
  const std::set<std::string> reasons = {"decoded", kHeaderCut, kDataCut, "Open: the picture header is damaged",
                                         "Decode: the picture data is damaged", "Open: not a JPEG XL picture"};
  std::set<std::string> seen;
  {
    const TCapturedErrors captured(errors);
    seen.insert(Outcome(test::ReadFile(Fixture("testdata/splines.jxl"))));
    for (const char* file : {"rgb8-lossless.jxl", "rgba8-lossy.jxl"}) {
      const std::vector<std::uint8_t> whole = test::ReadFile(Fixture(file));
      for (std::size_t i = 0; i < whole.size(); ++i) {
        std::vector<std::uint8_t> bytes = whole;
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
        seen.insert(Outcome(bytes));
      }
    }
  }
  for (const std::string& outcome : seen) EXPECT_EQ(reasons.count(outcome), 1u) << outcome;
  EXPECT_EQ(seen.count("Decode: the picture data is damaged"), 1u);
  EXPECT_EQ(test::ReadTextFile(errors), "");
}

// Pictures are decoded in several threads at once in a batch: libjxl's notes stay off the
// stream throughout, and the stream is the one it was once all are done.
TEST(JxlModule, DecodersInSeveralThreadsLeaveTheStreamAsItWas) {
  test::TTempDir dir;
  const std::string errors = dir.File("stderr");
  const std::vector<std::uint8_t> whole = test::ReadFile(Fixture("rgba8-lossy.jxl"));
  const std::vector<std::uint8_t> splines = test::ReadFile(Fixture("testdata/splines.jxl"));
  std::vector<std::vector<std::string>> wrong(4);
  {
    const TCapturedErrors captured(errors);
    std::vector<std::thread> threads;
    for (auto& w : wrong)
      threads.emplace_back([&] {
        w = CutEveryWhere(whole);
        for (int i = 0; i < 20; ++i)
          if (const std::string o = Outcome(splines); o != "Decode: the picture data is damaged") w.push_back(o);
      });
    for (std::thread& t : threads) t.join();
    std::fputs("still here\n", stderr);
  }
  for (const auto& w : wrong) EXPECT_EQ(w, std::vector<std::string>{});
  EXPECT_EQ(test::ReadTextFile(errors), "still here\n");
}

std::string LoadError(const std::string& file) {
  TBitmap bitmap;
  TPictureAlpha alpha;
  TLoadedPicture picture{bitmap, alpha};
  try {
    JxlSource().Load(file, TIconRequest{}, picture);
  } catch (const std::exception& e) {
    EXPECT_TRUE(IsFileError(e)) << e.what();
    return e.what();
  }
  return "loaded";
}

TEST(JxlModule, RefusalsNameTheFileAndTheReason) {
  const struct {
    const char* File;
    const char* Reason;  // after "Cannot load the JPEG XL picture FILE: "; null: the whole message
    const char* Message;
  } cases[] = {
      {"header-16384x16384.jxl", nullptr, "Ungültige Bildgröße"},
      {"header-11584x11584-no-frame.jxl", "the file ends before the picture is complete", nullptr},
      {"testdata/splines.jxl", "the picture data is damaged", nullptr},
      {"testdata/square-extended-size-container.jxl", "the file ends within the picture's header", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string file = Fixture(c.File);
    EXPECT_EQ(LoadError(file), c.Reason ? "Cannot load the JPEG XL picture " + file + ": " + c.Reason : c.Message);
  }
}

}  // namespace
}  // namespace morvane
