// Feeds arbitrary bytes to the GIF reader, then uses the picture as the converter would.
// Pictures above 16 M pixels are passed over: allocating and filling them costs the
// fuzzer most of its time and adds no paths (the size cap has its own unit tests).
#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "GraphicEx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::TReadOnlyMemoryStream stream(data, size);
    morvane::TGIFGraphic gif;
    (void)morvane::TGIFGraphic::CanReadStream(stream);
    {
      morvane::TGIFGraphic probe;
      if (probe.ReadImageInfo(stream, 0) &&
          std::uint64_t{probe.ImageProperties().ImageWidth} * probe.ImageProperties().ImageHeight > (1u << 24))
        return;
      stream.SetPosition(0);
    }
    gif.LoadFromStream(stream);
    if (!gif.Empty()) {
      morvane::TBitmap picture;
      picture.SetHeight(gif.Height() < 64 ? gif.Height() : 64);
      picture.SetWidth(gif.Width() < 64 ? gif.Width() : 64);
      picture.Draw(0, 0, gif);
      (void)gif.Pixel(gif.Width() - 1, gif.Height() - 1);
    }
  });
  return 0;
}
