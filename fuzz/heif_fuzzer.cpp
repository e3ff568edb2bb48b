// Feeds arbitrary bytes to the HEIF decoder module the way the program does: through the
// host's module picture over a file, its size checked against the caps between the
// headers and the pixels.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "ModulePicture.h"
#include "PictureSource.h"

namespace {

const morvane::TModuleKind kHeif{"HEIF", "libmorvane-heif.so", "libheif1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = morvane::fuzz::InputFile(data, size);
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::TModulePicture picture;
    picture.LoadFromFile(path, kHeif);
    const std::uint32_t width = picture.Info().Width, height = picture.Info().Height;
    morvane::CheckPictureSize(morvane::TPictureHeader{width, height});
    // Pictures of more than 16 Mi pixels are legal but make each run slow; the cap itself
    // is covered by the tests.
    if (std::uint64_t{width} * height > (std::uint64_t{1} << 24)) return;
    morvane::TBitmap bitmap;
    picture.AssignTo(bitmap, true);
    if (bitmap.Width() != static_cast<std::int32_t>(width) || bitmap.Height() != static_cast<std::int32_t>(height))
      __builtin_trap();
  });
  return 0;
}
