// Feeds arbitrary bytes to the JPEG XL source as the program reads a picture file: the
// decoder module's headers, the size checked against the caps, then the pixels into the
// picture bitmap. The bytes are handed over as a file in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Bitmap.h"
#include "FuzzTarget.h"
#include "IconRequest.h"
#include "PictureSource.h"

namespace {

// One file in memory for every run, its name under /proc/self/fd.
struct TMemoryFile {
  int Fd = ::memfd_create("jxl-fuzz", MFD_CLOEXEC);
  std::string Name = "/proc/self/fd/" + std::to_string(Fd);
  void Hold(const std::uint8_t* data, std::size_t size) const {
    if (Fd < 0 || ::ftruncate(Fd, 0) != 0) __builtin_trap();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(Fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TMemoryFile file;
  file.Hold(data, size);
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    const morvane::TPictureSource& source = morvane::JxlSource();
    // A multi-size icon's request: the picture's opacity is gathered too.
    morvane::TIconRequest request;
    request.Format.Sizes.push_back({16, 16});
    // Pictures of more than 16 Mi pixels are legal but make each run slow; the refusal
    // beyond the caps is covered by the tests.
    const auto header = source.ReadHeader(file.Name, request);
    if (header && header->Width * header->Height > (std::int64_t{1} << 24)) return;
    morvane::TBitmap bitmap;
    morvane::TPictureAlpha alpha;
    morvane::TLoadedPicture picture{bitmap, alpha};
    source.Load(file.Name, request, picture);
    // Touch the result as the converter would.
    morvane::TBitmap copy;
    copy.SetSize(7, 5);
    copy.Draw(0, 0, bitmap);
  });
  return 0;
}
