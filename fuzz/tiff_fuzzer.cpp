// Feeds arbitrary bytes to the TIFF decoder module the way the program does: the bytes as a
// file, read by the host, its headers judged against the pixel cap, then decoded (turned
// upright, as a multi-size icon has it).

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "ModulePicture.h"
#include "PictureSource.h"

namespace {

const morvane::TModuleKind kTiff = {"TIFF", "libmorvane-tiff.so", "libtiff6"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& file = morvane::fuzz::InputFile(data, size);
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::TModulePicture picture;
    picture.LoadFromFile(file, kTiff);
    const morvane::TModulePictureInfo& info = picture.Info();
    morvane::CheckPictureSize(morvane::TPictureHeader{info.Width, info.Height});
    // Pictures of more than 16 Mi pixels are legal but make each run slow; the size checks
    // for them are covered by the tests.
    if (std::uint64_t{info.Width} * info.Height > (std::uint64_t{1} << 24)) return;
    morvane::TBitmap bitmap;
    picture.AssignTo(bitmap, true);
  });
  return 0;
}
