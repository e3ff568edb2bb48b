// Feeds arbitrary bytes to the placeable-metafile reader and plays what loads.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "Metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::TReadOnlyMemoryStream stream(data, size);
    morvane::TMetafile metafile;
    metafile.LoadFromStream(stream);
    // Play at the picture's own size, or into a small bitmap for big pictures, so that
    // each input stays quick; the mapping is the same code either way.
    const std::int32_t w = std::clamp(metafile.Width(), 1, 256), h = std::clamp(metafile.Height(), 1, 256);
    morvane::TBitmap bitmap;
    bitmap.SetSize(w, h);
    metafile.Draw(bitmap, morvane::TRect{0, 0, w, h});
    morvane::TBitmap indexed;  // the path through a 32-bit copy of the rows
    indexed.SetPixelFormat(morvane::pf8bit);
    indexed.SetSize(17, 9);
    metafile.Draw(indexed, morvane::TRect{-3, -2, 20, 12});
  });
  return 0;
}
