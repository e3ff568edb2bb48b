#include "PkCommonPicFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SvgScreen.h"

namespace morvane {

bool TCommonPicFunctions::CheckSignature(const std::string& fileName, std::vector<std::uint8_t> signature,
                                         std::int32_t offset) {
  if (signature.empty()) return false;
  std::vector<std::uint8_t> buffer(signature.size(), 0);
  // Failures are not reported: bytes that were not read stay zero and take part.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    if (offset >= 0) {
      std::size_t got = 0;
      while (got < buffer.size()) {
        const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, offset + static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }
  return buffer == signature;
}

bool TCommonPicFunctions::IsBitmap(const std::string& f) { return CheckSignature(f, {0x42, 0x4D}, 0); }
bool TCommonPicFunctions::IsJpeg(const std::string& f) { return CheckSignature(f, {0xFF, 0xD8}, 0); }
bool TCommonPicFunctions::IsPng(const std::string& f) { return CheckSignature(f, {0x89, 0x50}, 0); }
bool TCommonPicFunctions::IsIcon(const std::string& f) { return CheckSignature(f, {0x00, 0x00, 0x01, 0x00}, 0); }
bool TCommonPicFunctions::IsMetafile(const std::string& f) { return CheckSignature(f, {0xD7, 0xCD, 0xC6, 0x9A}, 0); }
bool TCommonPicFunctions::IsGif(const std::string& f) { return CheckSignature(f, {0x47, 0x49, 0x46, 0x38}, 0); }

// Only as much of the file is read as can hold the first kSvgSniffBytes of the document,
// also when it is gzip data (deflate output is never much smaller than its input here).
bool TCommonPicFunctions::IsSvg(const std::string& f) {
  constexpr std::size_t kRead = 16 * kSvgSniffBytes;
  std::vector<std::uint8_t> buffer(kRead);
  std::size_t got = 0;
  const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < buffer.size()) {
      const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return LooksLikeSvg(buffer.data(), got);
}

}  // namespace morvane
