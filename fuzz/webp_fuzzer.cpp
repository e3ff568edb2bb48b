// Feeds arbitrary bytes to the WebP source the way the converter reads a picture: the
// kind recognised, the headers read and the size checked against the caps, then the
// pixels decoded by the module, once turned upright with their opacity gathered (the
// multi-size icon) and once as stored (decode and the classic icon).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "FuzzTarget.h"
#include "IconRequest.h"
#include "PictureSource.h"

namespace {

// The host reads pictures from files: each process writes its inputs to a file of its
// own, removed when it ends.
class TInputFile {
public:
  TInputFile()
      : FName((std::filesystem::temp_directory_path() / ("webp-fuzz-" + std::to_string(::getpid()) + ".webp")).string()) {}
  ~TInputFile() {
    std::error_code ec;
    std::filesystem::remove(FName, ec);
  }
  const std::string& Write(const std::uint8_t* data, std::size_t size) const {
    std::ofstream out(FName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return FName;
  }

private:
  std::string FName;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TInputFile input;
  const std::string& file = input.Write(data, size);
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
