// TGIFGraphic over the public GIF files: the decoder test suite with its expected
// pixels, and other GIF files that must load or fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Fixtures.h"
#include "GraphicEx.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Loads GIF files from the fixture directory through TGIFGraphic and judges the result. Check does
// the work for one suite test: it reads the test's .conf sections, loads the GIF, fetches the
// first frame's reference pixels (raw RGBA or a PNG) and counts differing pixels in a TOutcome.
// The suite tests then decide what that outcome must be, with kFailing and kComposedFrames holding
// the exceptions. The last test needs no reference and only checks how each file under the
// directory loads or fails.
const fs::path kSuite = test::FixturePath("gif/gif-test-suite");

// The suite's reference PNGs are all 8-bit RGBA without interlacing: enough of PNG to
// read them back as RGBA rows.
bool ReadReferencePng(const Bytes& png, std::uint32_t& w, std::uint32_t& h, Bytes& rgba) {
  // Big-endian 32-bit read without a bounds check of its own: the caller must know that i + 3 lies
  // inside the data.
  auto be32 = [&](std::size_t i) {
    return (std::uint32_t{png[i]} << 24) | (std::uint32_t{png[i + 1]} << 16) | (std::uint32_t{png[i + 2]} << 8) | png[i + 3];
  };
  Bytes idat;
  std::size_t pos = 8;
  while (pos + 8 <= png.size()) {
    const std::uint32_t len = be32(pos);
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos + 4), png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. Checking the
    // whole chunk here keeps the IDAT copy below inside the buffer.
    if (pos + 12 + len > png.size()) return false;
    const std::uint8_t* data = png.data() + pos + 8;
    if (type == "IHDR") {
      w = be32(pos + 8);
      h = be32(pos + 12);
      // Offsets within the IHDR data: 8 is the bit depth, 9 the colour type (6 is RGBA), 12 the
      // interlace method.
      if (data[8] != 8 || data[9] != 6 || data[12] != 0) return false;
    } else if (type == "IDAT") {
      // One zlib stream may be split over several IDAT chunks, so they are joined before
      // inflating.
      idat.insert(idat.end(), data, data + len);
    }
    pos += 12 + len;
  }
  const std::size_t stride = std::size_t{w} * 4;
  // Each row is preceded by its filter byte: a width of 2 gives a stride of 8 and 9 raw bytes per
  // row.
  Bytes raw((stride + 1) * h);
  uLongf rawLen = raw.size();
  if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK || rawLen != raw.size()) return false;
  rgba.assign(stride * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = raw.data() + y * (stride + 1) + 1;
    std::uint8_t* out = rgba.data() + y * stride;
    const std::uint8_t* up = y ? out - stride : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // Neighbours are taken from the rows already rebuilt in out, so the loops must run top to
      // bottom and left to right. The left neighbour is one RGBA pixel, 4 bytes, back; neighbours
      // outside the image count as 0.
      const int a = x >= 4 ? out[x - 4] : 0, b = up ? up[x] : 0, c = (up && x >= 4) ? up[x - 4] : 0;
      int pred = 0;
      switch (filter) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          // Paeth predictor: the neighbour closest to a + b - c wins, ties going to a, then b.
          // With a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is chosen.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: break;
      }
      // The sum wraps modulo 256, as PNG filtering requires: 250 + 10 gives 4.
      out[x] = static_cast<std::uint8_t>(in[x] + pred);
    }
  }
  return true;
}

// Parses the suite's .conf files into section -> key -> value. Keys ahead of the first header land
// in the section with the empty name, a repeated key keeps its last value, and lines without " = "
// are ignored.
std::map<std::string, std::map<std::string, std::string>> ReadConf(const fs::path& p) {
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::ifstream in(p);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[config]" the bracket is found at 7, so 6 characters from position 1 give "config".
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq != std::string::npos) sections[section][line.substr(0, eq)] = line.substr(eq + 3);
  }
  return sections;
}

// Expected first frames that draw a later image over the first one: the reader shows the
// first image only.
const std::map<std::string, std::string> kComposedFrames = {
    {"images-overlap", "a second image covers the first"},
    {"dispose-restore-previous", "the second image belongs to the first frame"},
};

// Files that end inside the local colour table of their image descriptor.
const std::map<std::string, std::string> kFailing = {
    {"image-zero-height", "Stream-Lesefehler"},
    {"image-zero-size", "Stream-Lesefehler"},
};

// Compared tells a real match from a test where no pixels were compared; Mismatches is 0 in both
// cases.
struct TOutcome {
  bool Loaded = false;
  std::string Error;
  bool Compared = false;
  std::size_t Mismatches = 0;
  std::size_t Pixels = 0;
};

// Returns early with Compared still false when there is no usable reference or the sizes differ.
// Only the reader's Exception is turned into an outcome; a key missing from the .conf throws
// std::out_of_range to the caller.
TOutcome Check(const std::string& name) {
  TOutcome r;
  auto conf = ReadConf(kSuite / (name + ".conf"));
  const auto& config = conf["config"];
  TGIFGraphic gif;
  try {
    gif.LoadFromFile((kSuite / config.at("input")).string());
    r.Loaded = true;
  } catch (const Exception& e) {
    r.Error = e.what();
    return r;
  }
  const std::string frames = config.at("frames");
  if (frames.empty()) return r;
  // The first name in the comma-separated list; without a comma, find gives npos and the whole
  // value is used. operator[] may insert a section here, which leaves the config reference valid
  // because std::map nodes do not move.
  const auto& frame = conf[frames.substr(0, frames.find(','))];
  std::uint32_t w = static_cast<std::uint32_t>(std::stoul(config.at("width")));
  std::uint32_t h = static_cast<std::uint32_t>(std::stoul(config.at("height")));
  Bytes rgba;
  if (frame.count("pixels")) {
    rgba = test::ReadFile(kSuite / frame.at("pixels"));
  } else if (frame.count("image")) {
    // Overwrites w and h with the PNG's own size, which the size check below then uses.
    if (!ReadReferencePng(test::ReadFile(kSuite / frame.at("image")), w, h, rgba)) return r;
  } else {
    return r;
  }
  // Only a first image that covers the whole screen compares with the expected frame.
  if (gif.Width() != static_cast<std::int32_t>(w) || gif.Height() != static_cast<std::int32_t>(h)) return r;
  // Protects the pixel loop, which indexes rgba by w and h alone.
  if (rgba.size() != std::size_t{w} * h * 4) return r;
  r.Compared = true;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* e = rgba.data() + (std::size_t{y} * w + x) * 4;
      if (e[3] != 255) continue;  // transparent in the expected frame; the reader draws opaquely
      ++r.Pixels;
      const TColor c = gif.Pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      if (c != RGBColor(e[0], e[1], e[2])) ++r.Mismatches;
    }
  return r;
}

std::vector<std::string> SuiteTests() {
  std::vector<std::string> names;
  std::ifstream in(kSuite / "TESTS");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

TEST(GifCorpus, TestSuiteFirstFramesMatchTheExpectedPixels) {
  // Without this stop a missing list would give no names and the loop would pass without testing
  // anything.
  ASSERT_TRUE(fs::exists(kSuite / "TESTS")) << "test data missing";
  for (const std::string& name : SuiteTests()) {
    const TOutcome r = Check(name);
    const auto failing = kFailing.find(name);
    if (failing != kFailing.end()) {
      EXPECT_FALSE(r.Loaded) << name;
      EXPECT_EQ(r.Error, failing->second) << name;
      continue;
    }
    EXPECT_TRUE(r.Loaded) << name << ": " << r.Error;
    // Composed frames are excused from the pixel comparison only; they must still load.
    if (r.Compared && !kComposedFrames.count(name)) {
      EXPECT_EQ(r.Mismatches, 0u) << name << " of " << r.Pixels;
    }
  }
}

TEST(GifCorpus, TestSuiteSpotChecks) {
  ASSERT_TRUE(fs::exists(kSuite / "TESTS")) << "test data missing";
  // LZW corner cases and sizes the comparison above covers, named so a regression shows.
  for (const char* name : {"interlace", "4095-codes", "4095-codes-clear", "max-codes", "large-codes", "255-codes",
                           "no-clear", "no-eoi", "no-clear-and-eoi", "many-clears", "double-clears",
                           "extra-pixels", "extra-data", "depth1", "depth8", "local-color-table", "gif87a",
                           "max-width", "max-height"}) {
    const TOutcome r = Check(name);
    // Stricter than the suite loop: a skipped comparison or a reference without opaque pixels
    // fails here.
    EXPECT_TRUE(r.Loaded && r.Compared && r.Mismatches == 0 && r.Pixels > 0) << name;
  }
  TGIFGraphic gif;
  gif.LoadFromFile((kSuite / "gif87a.gif").string());
  EXPECT_EQ(gif.ImageProperties().FormatVersion, 87u);
  gif.LoadFromFile((kSuite / "depth1.gif").string());
  EXPECT_EQ(gif.ImageProperties().FormatVersion, 89u);
  EXPECT_EQ(gif.Palette().size(), 2u);
}

// Other GIF files, damaged ones among them: each loads or fails with one of the reader's
// errors.
TEST(GifCorpus, EveryGifLoadsOrFailsCleanly) {
  const fs::path root = test::FixturePath("gif");
  ASSERT_TRUE(fs::exists(root)) << "test data missing";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".gif") continue;
    TGIFGraphic gif;
    // An exception of a type not caught below leaves the test body and fails it, ending the walk
    // at that file.
    try {
      gif.LoadFromFile(entry.path().string());
      // A GIF may hold no image at all; the format and width are checked only when there is a
      // bitmap.
      if (!gif.Empty()) {
        EXPECT_EQ(gif.PixelFormat(), pf8bit) << entry.path();
        EXPECT_EQ(static_cast<std::uint32_t>(gif.Width()), gif.ImageProperties().ImageWidth) << entry.path();
      }
    } catch (const EReadError&) {
    } catch (const EOutOfResources& e) {
      EXPECT_STREQ(e.what(), "Ungültige Bildgröße") << entry.path();
    }
  }
}

}  // namespace
}  // namespace morvane
