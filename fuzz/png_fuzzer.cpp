// Feeds arbitrary bytes to the PNG reader.
#include <cstddef>
#include <cstdint>

#include "FuzzTarget.h"
#include "GraphicEx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::TReadOnlyMemoryStream stream(data, size);
    // Pictures of more than 16 Mi pixels are legal but make each run slow; the reader's
    // size checks for them are covered by the unit tests.
    {
      morvane::TPNGGraphic probe;
      if (probe.ReadImageInfo(stream, 0)) {
        const auto& info = probe.ImageProperties();
        if (std::uint64_t{info.ImageWidth} * info.ImageHeight > (std::uint64_t{1} << 24)) return;
      }
    }
    stream.SetPosition(0);
    morvane::TPNGGraphic png;
    png.LoadFromStream(stream);
    if (!png.Empty()) {
      // Touch the result as the converter would.
      morvane::TBitmap picture;
      picture.Assign(png);
      morvane::TBitmap copy;
      copy.SetSize(7, 5);
      copy.Draw(0, 0, picture);
      (void)picture.TransparentColor();
    }
  });
  return 0;
}
