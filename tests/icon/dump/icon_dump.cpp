// Reads an icon or cursor file with the icon module's reader and writes what it gives, for
// the comparison with independent readers (icon_files.py). Standard output: the type and
// count, then per entry one line "INDEX bmp|png WIDTH HEIGHT BITS OFFSET" from its data; each
// bitmap entry's pixels go to OUTDIR/INDEX.rgba (red, green, blue, alpha, top row first),
// each PNG entry's bytes to OUTDIR/INDEX.png. A refused file: its message, exit status 1.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "IconFileReader.h"

using namespace morvane;

namespace {

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_dump FILE OUTDIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const std::string dir = argv[2];
  try {
    const TIconFileReader reader(file);
    std::printf("%s %zu\n", reader.Type() == itIcon ? "icon" : "cursor", reader.Count());
    for (std::size_t k = 0; k < reader.Count(); ++k) {
      const TIconEntry& e = reader.Entry(k);
      const bool png = e.Format == efPng;
      std::printf("%zu %s %d %d %u %u\n", k, png ? "png" : "bmp", e.ImageWidth, e.ImageHeight, unsigned{e.ImageBitCount},
                  unsigned{e.ImageOffset});
      if (png) {
        WriteFile(dir + "/" + std::to_string(k) + ".png", std::vector<std::uint8_t>(e.Data.begin(), e.Data.end()));
        continue;
      }
      const TRgbaImage image = reader.DecodeBitmap(k);
      std::vector<std::uint8_t> rgba;
      rgba.reserve(4 * image.Pixels.size());
      for (const std::uint32_t px : image.Pixels)
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(px >> 16), static_cast<std::uint8_t>(px >> 8),
                                 static_cast<std::uint8_t>(px), static_cast<std::uint8_t>(px >> 24)});
      WriteFile(dir + "/" + std::to_string(k) + ".rgba", rgba);
    }
  } catch (const Exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
