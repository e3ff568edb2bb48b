// Feeds arbitrary bytes to the reader of icon and cursor files and decodes every bitmap
// entry. An entry of icon size is written again by the multi-size writer and read back:
// it must come back pixel for pixel.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzTarget.h"
#include "IconFileReader.h"
#include "MultiSizeIcon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  (void)morvane::TIconFileReader::LooksLikeIconFile(file);
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    const morvane::TIconFileReader reader(file);
    for (std::size_t k = 0; k < reader.Count(); ++k) {
      const morvane::TIconEntry& e = reader.Entry(k);
      if (e.Format != morvane::efBitmap) continue;
      const morvane::TRgbaImage image = reader.DecodeBitmap(k);
      if (image.Width > 256 || image.Height > 256) continue;
      const auto again = morvane::IconFileOf({image}, INT_MAX);
      const morvane::TIconFileReader back(again);
      if (back.DecodeBitmap(0).Pixels != image.Pixels) __builtin_trap();
    }
  });
  return 0;
}
