// Feeds arbitrary bytes to the JPEG picture: header, decode in both pixel formats, and the
// decoded picture drawn as the converter would use it.
#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "JpegImage.h"

namespace {
// Pictures larger than this are only loaded, not decoded: a few header bytes can ask for
// a picture that takes libjpeg seconds to fill, which would only slow the search.
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{2048} * 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::TReadOnlyMemoryStream stream(data, size);
    morvane::TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    if (std::int64_t{jpeg.Width()} * jpeg.Height() > kMaxDecodedPixels) return;
    for (const auto format : {morvane::jf24Bit, morvane::jf8Bit}) {
      jpeg.SetPixelFormat(format);
      morvane::TBitmap picture;
      jpeg.AssignTo(picture);
      morvane::TBitmap copy;
      copy.SetSize(7, 5);
      copy.Draw(0, 0, picture);
    }
  });
  return 0;
}
