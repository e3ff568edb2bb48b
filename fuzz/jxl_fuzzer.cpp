// Feeds arbitrary bytes to the JPEG XL source as the program reads a picture file: the
// decoder module's headers, the size checked against the caps, then the pixels into the
// picture bitmap. The bytes are handed over as a file in memory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "IconRequest.h"
#include "PictureSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& file = morvane::fuzz::InputFile(data, size);
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    const morvane::TPictureSource& source = morvane::JxlSource();
    // A multi-size icon's request: the picture's opacity is gathered too.
    morvane::TIconRequest request;
    request.Format.Sizes.push_back({16, 16});
    // Pictures of more than 16 Mi pixels are legal but make each run slow; the refusal
    // beyond the caps is covered by the tests.
    const auto header = source.ReadHeader(file, request);
    if (header && header->Width * header->Height > (std::int64_t{1} << 24)) return;
    morvane::TBitmap bitmap;
    morvane::TPictureAlpha alpha;
    morvane::TLoadedPicture picture{bitmap, alpha};
    source.Load(file, request, picture);
    // Touch the result as the converter would.
    morvane::TBitmap copy;
    copy.SetSize(7, 5);
    copy.Draw(0, 0, bitmap);
  });
  return 0;
}
