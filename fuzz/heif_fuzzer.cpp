// Feeds arbitrary bytes to the HEIF decoder module the way the program does: through the
// host's module picture over a file, its size checked against the caps between the
// headers and the pixels.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "ModulePicture.h"
#include "PictureSource.h"

namespace {

// One file of this process's own, written again for every input and removed at the end.
class TInputFile {
public:
  TInputFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heif-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    FPath = pattern;
  }
  ~TInputFile() { ::unlink(FPath.c_str()); }
  const std::string& Write(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(FPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::abort();
    return FPath;
  }

private:
  std::string FPath;
};

const morvane::TModuleKind kHeif{"HEIF", "libmorvane-heif.so", "libheif1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TInputFile file;
  const std::string& path = file.Write(data, size);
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
