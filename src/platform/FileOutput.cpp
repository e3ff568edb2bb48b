#include "FileOutput.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exceptions.h"
#include "Streams.h"

namespace morvane {

void SaveFileWhole(const std::string& fileName, const std::vector<std::uint8_t>& bytes) {
  const auto fail = [&](int err) {
    throw EFCreateError(FormatMessage(PlatformStrings::SFCreateErrorEx,
                                      {ExpandFileName(fileName), SystemErrorText(err)}));
  };
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(EISDIR);

  std::string tempName = fileName + ".XXXXXX";
  const int fd = ::mkstemp(tempName.data());
  if (fd < 0) fail(errno);
  // A new icon gets the usual permissions (0666 less the umask); a replaced one keeps its own.
  mode_t mode;
  if (::stat(fileName.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  std::size_t written = 0;
  int err = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tempName.c_str(), fileName.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tempName.c_str());
    fail(err);
  }
}

}  // namespace morvane
