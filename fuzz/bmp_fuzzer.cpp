// Feeds arbitrary bytes to the Windows-bitmap reader.
#include <cstdint>
#include <cstddef>

#include "Bitmap.h"
#include "FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::TReadOnlyMemoryStream stream(data, size);
    morvane::TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    if (!bitmap.Empty()) {
      // Touch the result as the converter would.
      morvane::TBitmap copy;
      copy.SetSize(7, 5);
      copy.Draw(0, 0, bitmap);
    }
  });
  return 0;
}
