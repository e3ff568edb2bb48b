// Feeds arbitrary bytes to the TIFF decoder module the way the program does: the bytes as a
// file, read by the host, its headers judged against the pixel cap, then decoded (turned
// upright, as a multi-size icon has it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "ModulePicture.h"
#include "PictureSource.h"

namespace {

const morvane::TModuleKind kTiff = {"TIFF", "libmorvane-tiff.so", "libtiff6"};

// One file of this process's own, rewritten for every input and removed at exit.
const std::string& InputFile() {
  static const std::string name = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tiff-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    static const std::string removed = pattern;
    std::atexit([] { std::remove(removed.c_str()); });
    return pattern;
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& file = InputFile();
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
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
