// The PNG reader against libpng over the public PngSuite: every file both accept decodes
// to the same pixels. libpng expands palettes and low depths to 8-bit RGB; 16-bit samples
// are reduced here by the reader's rule (the truncated quotient v * 255 / 65535), and where
// the reader applies the file's gamma, its gamma table is applied to libpng's result.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "GraphicEx.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// libpng's rows, owned outside the function that sets the jump point so that a longjmp
// out of libpng leaves them intact and destroyed in the ordinary way.
struct TLibpngRows {
  std::vector<Bytes> Rows;
  std::vector<png_bytep> Pointers;
  int Depth = 0;
  std::uint32_t Width = 0, Height = 0;
};

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the file through libpng into rows; false when libpng refuses it.
bool ReadWithLibpng(std::FILE* file, TLibpngRows& out) {
  png_structp lib = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!lib) return false;
  png_infop info = png_create_info_struct(lib);
  if (setjmp(png_jmpbuf(lib))) {
    png_destroy_read_struct(&lib, &info, nullptr);
    return false;
  }
  png_init_io(lib, file);
  png_read_info(lib, info);
  png_set_palette_to_rgb(lib);
  png_set_expand_gray_1_2_4_to_8(lib);
  png_set_gray_to_rgb(lib);
  png_set_strip_alpha(lib);
  png_set_interlace_handling(lib);
  png_read_update_info(lib, info);
  out.Depth = png_get_bit_depth(lib, info);
  out.Width = png_get_image_width(lib, info);
  out.Height = png_get_image_height(lib, info);
  out.Rows.assign(out.Height, Bytes(png_get_rowbytes(lib, info)));
  out.Pointers.resize(out.Height);
  for (std::uint32_t y = 0; y < out.Height; ++y) out.Pointers[y] = out.Rows[y].data();
  png_read_image(lib, out.Pointers.data());
  png_destroy_read_struct(&lib, &info, nullptr);
  return true;
}

// Sample i of row y as 8 bits.
std::uint8_t Sample(const TLibpngRows& png, std::uint32_t y, std::size_t i) {
  const Bytes& row = png.Rows[y];
  if (png.Depth != 16) return row[i];
  return static_cast<std::uint8_t>(((std::uint32_t{row[2 * i]} << 8) | row[2 * i + 1]) * 255 / 65535);
}

TEST(PngSuite, EveryFileDecodesAsLibpngDecodesIt) {
  const fs::path suite = test::FixturePath("png/pngsuite");
  ASSERT_TRUE(fs::is_directory(suite)) << "test data missing: " << suite;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(suite)) {
    if (entry.path().extension() != ".png") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    TPNGGraphic ours;
    try {
      ours.LoadFromFile(entry.path().string());
    } catch (const Exception&) {
      continue;  // the broken files; PngSuiteTest checks their messages
    }
    if (ours.Empty()) continue;  // no image data at all

    std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(entry.path().c_str(), "rb"));
    ASSERT_TRUE(file);
    TLibpngRows theirs;
    ASSERT_TRUE(ReadWithLibpng(file.get(), theirs)) << "libpng refuses a file the reader accepts";
    ASSERT_EQ(theirs.Width, static_cast<std::uint32_t>(ours.Width()));
    ASSERT_EQ(theirs.Height, static_cast<std::uint32_t>(ours.Height()));

    const bool gamma = ours.ImageProperties().Flags.Contains(ifGammaApplied);
    const auto& table = ours.ColorManager().GammaTable();
    const auto level = [&](std::uint8_t v) { return gamma ? table[v] : v; };
    int wrong = 0;
    for (std::uint32_t y = 0; y < theirs.Height; ++y)
      for (std::uint32_t x = 0; x < theirs.Width; ++x) {
        const TColor expected = RGBColor(level(Sample(theirs, y, 3 * std::size_t{x})),
                                         level(Sample(theirs, y, 3 * std::size_t{x} + 1)),
                                         level(Sample(theirs, y, 3 * std::size_t{x} + 2)));
        if (ours.Pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) != expected) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "pixels that differ";
    ++compared;
  }
  // Every valid file of the suite takes part: 175 less the 13 broken ones and the one
  // without image data.
  EXPECT_EQ(compared, 161);
}

}  // namespace
}  // namespace morvane
