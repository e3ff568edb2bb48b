// Feeds arbitrary bytes to the AVIF source as the converter does: the bytes are a file that
// the host reads whole, the decoder module reads its headers, the size is checked against
// the caps, and only then is the picture decoded, upright, with its opacity.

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
    const morvane::TPictureSource& source = morvane::AvifSource();
    if (!source.Recognises(file)) return;
    morvane::TIconRequest request;
    request.Format.Sizes = {{16, 16}, {48, 48}};
    // Pictures of more than 16 Mi pixels are legal but make each run slow; the caps'
    // checks for them are covered by the tests.
    if (const auto header = source.ReadHeader(file, request))
      if (header->Width * header->Height > (std::int64_t{1} << 24)) return;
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
