#include "FileOutput.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <vector>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Exceptions.h"
#include "Streams.h"

namespace morvane {

namespace {

bool gUseUnnamed = true;
std::function<void(const std::string&)> gTempHook;

// The named temporary file being written, for the signal handler.
char gTempName[PATH_MAX + 1];
volatile std::sig_atomic_t gHaveTempName = 0;

constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};

extern "C" void RemoveTemporaryAndEnd(int signal) {
  if (gHaveTempName) ::unlink(gTempName);
  // The default action again: the signal, raised anew, ends the process once this returns.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// While a temporary file exists: SIGINT and SIGTERM, where they would end the process
// anyway, first remove it. A program that handles them itself keeps its handlers. The
// signals are held back (Block) while a name is made or moved, so the handler never
// sees a name half set; whatever arrived meanwhile is delivered when the guard ends.
class TSignalGuard {
public:
  TSignalGuard() {
    sigemptyset(&FSet);
    for (int s : kSignals) sigaddset(&FSet, s);
    ::pthread_sigmask(SIG_BLOCK, &FSet, &FOldMask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction current {};
      ::sigaction(kSignals[i], nullptr, &current);
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryAndEnd;
        action.sa_mask = FSet;
        FInstalled[i] = ::sigaction(kSignals[i], &action, &FOld[i]) == 0;
      }
    }
  }
  ~TSignalGuard() {
    Block();
    gHaveTempName = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      if (FInstalled[i]) ::sigaction(kSignals[i], &FOld[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
  }
  TSignalGuard(const TSignalGuard&) = delete;
  TSignalGuard& operator=(const TSignalGuard&) = delete;

  void Block() { ::pthread_sigmask(SIG_BLOCK, &FSet, nullptr); }
  void Unblock() { ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr); }

private:
  sigset_t FSet{}, FOldMask{};
  std::array<struct sigaction, kSignals.size()> FOld{};
  std::array<bool, kSignals.size()> FInstalled{};
};

// The folder part of a file name, "." for a bare name.
std::string FolderOf(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
}

// A short name for a temporary file in the folder: well within NAME_MAX whatever the
// target's name.
std::string TemporaryName(const std::string& folder) {
  static std::mt19937 rng(std::random_device{}());
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/.mvtmp-";
  for (int i = 0; i < 8; ++i) name += kChars[rng() % (sizeof kChars - 1)];
  return name;
}

// Closes a descriptor on every path.
struct TFd {
  int Value = -1;
  ~TFd() {
    if (Value >= 0) ::close(Value);
  }
  int Close() {
    const int rc = ::close(Value);
    Value = -1;
    return rc == 0 ? 0 : errno;
  }
};

// Whether the system lacks unnamed temporary files here (kernel or file system).
bool UnnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

void UseUnnamedTemporaryFiles(bool use) { gUseUnnamed = use; }
void SetTemporaryFileHook(std::function<void(const std::string&)> hook) { gTempHook = std::move(hook); }

namespace {

// A stream straight onto the temporary file; the first failed write keeps its error
// number for the message.
class TFdStream : public TStream {
public:
  explicit TFdStream(int fd) : FFd(fd) {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void* buffer, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t written = 0;
    while (written < count && FError == 0) {
      const ssize_t n = ::write(FFd, p + written, count - written);
      if (n < 0) {
        if (errno != EINTR) FError = errno;
        continue;
      }
      written += static_cast<std::size_t>(n);
    }
    FPosition += static_cast<std::int64_t>(written);
    return written;
  }
  // As many parts at once as the system takes in one call.
  void WriteParts(const TPart* parts, std::size_t count) override {
    std::vector<iovec> vec;
    while (count > 0) {
      const std::size_t n = std::min<std::size_t>(count, IOV_MAX);
      vec.resize(n);
      std::size_t total = 0;
      for (std::size_t i = 0; i < n; ++i) {
        vec[i] = {const_cast<void*>(parts[i].Data), parts[i].Size};
        total += parts[i].Size;
      }
      iovec* next = vec.data();
      std::size_t left = n;
      while (total > 0) {
        const ssize_t written = ::writev(FFd, next, static_cast<int>(std::min<std::size_t>(left, IOV_MAX)));
        if (written < 0) {
          if (errno == EINTR) continue;
          FError = errno;
          throw EWriteError(PlatformStrings::SWriteError);
        }
        FPosition += written;
        total -= static_cast<std::size_t>(written);
        // Past the parts written whole; a part written in part goes on from where it stopped.
        auto done = static_cast<std::size_t>(written);
        while (left > 0 && done >= next->iov_len) {
          done -= next->iov_len;
          ++next;
          --left;
        }
        if (left > 0) {
          next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + done;
          next->iov_len -= done;
        }
      }
      parts += n;
      count -= n;
    }
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return FPosition; }
  std::int64_t Size() override { return FPosition; }
  int Error() const { return FError; }

private:
  int FFd;
  int FError = 0;
  std::int64_t FPosition = 0;
};

}  // namespace

void SaveFileWhole(const std::string& fileName, const std::vector<std::uint8_t>& bytes) {
  SaveFileWhole(fileName, [&bytes](TStream& out) { out.WriteBuffer(bytes.data(), bytes.size()); });
}

void SaveFileWhole(const std::string& fileName, const std::function<void(TStream&)>& write) {
  const auto fail = [&](const std::string& reason) {
    throw EFCreateError(FormatMessage(PlatformStrings::SFCreateErrorEx, {ExpandFileName(fileName), reason}));
  };

  // What the name holds now. A symbolic link is replaced by the new file (what it points
  // to stays untouched); a folder, device, FIFO or socket is refused.
  struct stat st {};
  bool replacing = false;
  mode_t mode;
  if (::lstat(fileName.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail(SystemErrorText(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) fail(PlatformStrings::SNotRegularFile);
    if (S_ISLNK(st.st_mode) && ::stat(fileName.c_str(), &st) != 0) st.st_mode = 0;
    replacing = st.st_mode != 0;
  }
  if (replacing) {
    if (S_ISDIR(st.st_mode)) fail(SystemErrorText(EISDIR));
    // A file the user may not write is not replaced either, as writing it in place would
    // have failed.
    if (::faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
      fail(SystemErrorText(errno));
    mode = st.st_mode & 0777;  // the permission bits only
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  const std::string folder = FolderOf(fileName);
  TSignalGuard guard;  // signals held back until the temporary file is made
  TFd fd;
  std::string tempName;
  bool unnamed = false;
  if (gUseUnnamed) {
    fd.Value = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd.Value >= 0) {
      unnamed = true;
    } else if (!UnnamedUnsupported(errno)) {
      fail(SystemErrorText(errno));
    }
  }
  if (!unnamed) {
    for (int attempt = 0; fd.Value < 0 && attempt < 100; ++attempt) {
      tempName = TemporaryName(folder);
      fd.Value = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd.Value < 0 && errno != EEXIST) break;
    }
    if (fd.Value < 0) fail(SystemErrorText(errno));
    if (tempName.size() < sizeof gTempName) {
      std::memcpy(gTempName, tempName.c_str(), tempName.size() + 1);
      gHaveTempName = 1;
    }
  }
  guard.Unblock();

  const auto removeTemp = [&] {
    if (!tempName.empty()) ::unlink(tempName.c_str());
  };
  if (gTempHook) gTempHook(tempName);
  int err = 0;
  if (::fchmod(fd.Value, mode) != 0) err = errno;
  if (err == 0) {
    TFdStream out(fd.Value);
    try {
      write(out);
    } catch (const EWriteError&) {
      err = out.Error() != 0 ? out.Error() : EIO;
    } catch (...) {
      guard.Block();
      removeTemp();
      throw;
    }
  }
  // Flushed before it replaces a file, so that a crash never leaves an empty file where a
  // good one was.
  if (err == 0 && replacing && ::fsync(fd.Value) != 0) err = errno;

  guard.Block();
  if (err == 0 && unnamed) {
    // The unnamed file gets a short name in the folder, then takes the target's.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.Value);
    for (int attempt = 0; attempt < 100; ++attempt) {
      tempName = TemporaryName(folder);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempName.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      err = errno;
      tempName.clear();
      if (err != EEXIST) break;
    }
    if (!tempName.empty()) err = 0;
  }
  if (const int closeErr = fd.Close(); err == 0) err = closeErr;
  if (err == 0 && ::rename(tempName.c_str(), fileName.c_str()) != 0) err = errno;
  if (err != 0) {
    removeTemp();
    fail(SystemErrorText(err));
  }
}

}  // namespace morvane
