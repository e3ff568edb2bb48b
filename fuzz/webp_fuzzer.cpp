// Feeds arbitrary bytes to the WebP source the way the converter reads a picture: the
// kind recognised, the headers read and the size checked against the caps, then the
// pixels decoded by the module, once turned upright with their opacity gathered (the
// multi-size icon) and once as stored (decode and the classic icon).

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzTarget.h"
#include "IconRequest.h"
#include "PictureSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& file = morvane::fuzz::InputFile(data, size);
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    const morvane::TPictureSource& source = morvane::WebpSource();
    if (!source.Recognises(file)) return;
    morvane::TIconRequest multiSize;
    multiSize.Format.Sizes = {morvane::TStretchSize{16, 16}};
    const auto header = source.ReadHeader(file, multiSize);
    if (!header) return;
    morvane::CheckPictureSize(*header);
    // Pictures of more than 16 Mi pixels are legal but make each run slow; the refusal
    // of sizes beyond the cap is covered by the unit tests.
    if (static_cast<std::uint64_t>(header->Width) * static_cast<std::uint64_t>(header->Height) > (std::uint64_t{1} << 24))
      return;
    for (const morvane::TIconRequest& request : {multiSize, morvane::TIconRequest{}}) {
      morvane::TBitmap bitmap;
      morvane::TPictureAlpha alpha;
      morvane::TLoadedPicture loaded{bitmap, alpha};
      source.Load(file, request, loaded);
    }
  });
  return 0;
}
