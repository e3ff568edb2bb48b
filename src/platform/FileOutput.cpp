#include "FileOutput.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <random>
#include <semaphore>
#include <vector>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Exceptions.h"
#include "Streams.h"

namespace morvane {

namespace {

bool gUseUnnamed = true;
std::function<void(const std::string&)> gTempHook, gRenameHook;

// Temporary files that have a name, for the signal handler, in a fixed table that it
// walks without a lock. Each entry is the folder's descriptor and the short name in it, so
// a folder path of any length fits. The steps that give a temporary file its name, move
// it or remove it (TNameStep) hold SIGINT and SIGTERM back in their own thread and count
// themselves in gInsideSteps; a handler, in whichever thread the signal lands, first sets
// gEnding, which keeps any further step from starting, waits until the steps under way
// have ended, and then finds every name in the table as it stands, nothing half set and
// nothing made after it looked.
constexpr std::size_t kTempSlots = 256;  // writers at once; more wait for a free entry
constexpr char kTempPrefix[] = ".mvtmp-";
constexpr std::size_t kTempRandomChars = 8;
constexpr std::size_t kTempNameSize = sizeof kTempPrefix + kTempRandomChars;  // with its NUL

enum TSlotState : int { ssFree = 0, ssClaimed = 1, ssNamed = 2 };
struct TTempSlot {
  std::atomic<int> State{ssFree};  // ssNamed only changes inside a TNameStep
  int Folder = -1;
  char Name[kTempNameSize] = {};
};
TTempSlot gSlots[kTempSlots];
std::counting_semaphore<kTempSlots> gFreeSlots(kTempSlots);
std::atomic<int> gInsideSteps{0};
std::atomic<int> gEnding{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};

extern "C" void RemoveTemporariesAndEnd(int signal) {
  gEnding.store(1);
  while (gInsideSteps.load() != 0) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  for (TTempSlot& slot : gSlots)
    if (slot.State.load() == ssNamed) ::unlinkat(slot.Folder, slot.Name, 0);
  // The default action again: the signal, raised anew, ends the process once this returns.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// While any file is being written: SIGINT and SIGTERM, where they would end the process
// anyway, first remove the temporary files. A program that handles them itself keeps its
// handlers. The first writer installs the handler, the last one puts the old action back.
class THandlerUse {
public:
  THandlerUse() {
    std::lock_guard lock(Mutex());
    if (State().Writers++ > 0) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction current {};
      ::sigaction(kSignals[i], nullptr, &current);
      State().Installed[i] = false;
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndEnd;
        action.sa_mask = CleanupSignals();
        State().Installed[i] = ::sigaction(kSignals[i], &action, &State().Old[i]) == 0;
      }
    }
  }
  ~THandlerUse() {
    std::lock_guard lock(Mutex());
    if (--State().Writers > 0) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (!State().Installed[i]) continue;
      // Unless the program has set an action of its own meanwhile.
      struct sigaction current {};
      ::sigaction(kSignals[i], nullptr, &current);
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == RemoveTemporariesAndEnd)
        ::sigaction(kSignals[i], &State().Old[i], nullptr);
      State().Installed[i] = false;
    }
  }
  THandlerUse(const THandlerUse&) = delete;
  THandlerUse& operator=(const THandlerUse&) = delete;

private:
  struct TState {
    int Writers = 0;
    std::array<struct sigaction, kSignals.size()> Old{};
    std::array<bool, kSignals.size()> Installed{};
  };
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static TState& State() {
    static TState state;
    return state;
  }
};

// A step that names, moves or removes a temporary file. The signals wait in this thread
// meanwhile, so the handler never runs inside a step. Once a handler is at work no step
// begins: the thread waits for the end of the process, which is near.
class TNameStep {
public:
  TNameStep() {
    const sigset_t set = CleanupSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &FOldMask);
    gInsideSteps.fetch_add(1);
    if (gEnding.load() != 0) {
      gInsideSteps.fetch_sub(1);
      for (;;) ::pause();
    }
  }
  ~TNameStep() {
    gInsideSteps.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
  }
  TNameStep(const TNameStep&) = delete;
  TNameStep& operator=(const TNameStep&) = delete;

private:
  sigset_t FOldMask{};
};

// Each thread's own source of temporary names, made outside the steps: nothing inside a
// step allocates, so a handler that interrupted malloc cannot hold a step up.
std::mt19937& NameSource() {
  thread_local std::mt19937 rng(std::random_device{}());
  return rng;
}

// A short name for a temporary file: well within NAME_MAX whatever the target's name.
void ChooseTemporaryName(char (&name)[kTempNameSize]) {
  std::mt19937& rng = NameSource();
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::memcpy(name, kTempPrefix, sizeof kTempPrefix - 1);
  for (std::size_t i = 0; i < kTempRandomChars; ++i) name[sizeof kTempPrefix - 1 + i] = kChars[rng() % (sizeof kChars - 1)];
  name[kTempNameSize - 1] = '\0';
}

// One writer's entry in the table, from the first name it chooses until it is done. A
// name still set at the end (the file was not moved to the target) is removed.
class TTempName {
public:
  explicit TTempName(int folder) : FFolder(folder) {}
  ~TTempName() {
    if (FSlot == nullptr) return;
    if (FSlot->State.load() == ssNamed) {
      TNameStep step;
      ::unlinkat(FFolder, FSlot->Name, 0);
      FSlot->State.store(ssClaimed);
    }
    FSlot->State.store(ssFree);
    gFreeSlots.release();
  }
  TTempName(const TTempName&) = delete;
  TTempName& operator=(const TTempName&) = delete;

  // Takes an entry of the table, waiting for one if all are in use. Outside any step.
  void Claim() {
    if (FSlot != nullptr) return;
    NameSource();
    gFreeSlots.acquire();  // one entry is free for this writer; another may take it first
    while (FSlot == nullptr)
      for (TTempSlot& slot : gSlots) {
        int expected = ssFree;
        if (slot.State.compare_exchange_strong(expected, ssClaimed)) {
          FSlot = &slot;
          break;
        }
      }
    FSlot->Folder = FFolder;
  }
  // Inside a step, before the file of that name is made: a new name, in the table.
  const char* Choose() {
    ChooseTemporaryName(FSlot->Name);
    FSlot->State.store(ssNamed);
    return FSlot->Name;
  }
  // Inside a step: the name is gone (never made, or moved to the target).
  void Drop() { FSlot->State.store(ssClaimed); }
  bool Named() const { return FSlot != nullptr && FSlot->State.load() == ssNamed; }
  const char* Name() const { return FSlot->Name; }

private:
  int FFolder;
  TTempSlot* FSlot = nullptr;
};

// The folder part of a file name, "." for a bare name.
std::string FolderOf(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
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
void SetBeforeRenameHook(std::function<void(const std::string&)> hook) { gRenameHook = std::move(hook); }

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
    // The system tells the mask only by setting one: writers at once take turns.
    static std::mutex umaskMutex;
    std::lock_guard lock(umaskMutex);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  // The temporary file is made, named and moved relative to the folder's descriptor, which
  // the signal handler uses as well.
  const std::string folderName = FolderOf(fileName);
  TFd folder;
  folder.Value = ::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder.Value < 0) fail(SystemErrorText(errno));
  const auto fullName = [&](const char* name) { return folderName + "/" + name; };

  THandlerUse handler;
  TTempName temp(folder.Value);
  TFd fd;
  bool unnamed = false;
  if (gUseUnnamed) {
    fd.Value = ::openat(folder.Value, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd.Value >= 0) {
      unnamed = true;
    } else if (!UnnamedUnsupported(errno)) {
      fail(SystemErrorText(errno));
    }
  }
  if (!unnamed) {
    temp.Claim();
    int err = 0;
    {
      TNameStep step;
      for (int attempt = 0; fd.Value < 0 && attempt < 100; ++attempt) {
        fd.Value = ::openat(folder.Value, temp.Choose(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd.Value < 0) {
          err = errno;
          temp.Drop();
          if (err != EEXIST) break;
        }
      }
    }
    if (fd.Value < 0) fail(SystemErrorText(err));
  }

  if (gTempHook) gTempHook(unnamed ? std::string() : fullName(temp.Name()));
  int err = 0;
  if (::fchmod(fd.Value, mode) != 0) err = errno;
  if (err == 0) {
    TFdStream out(fd.Value);
    try {
      write(out);
    } catch (const EWriteError&) {
      err = out.Error() != 0 ? out.Error() : EIO;
    }
  }
  // Flushed before it replaces a file, so that a crash never leaves an empty file where a
  // good one was.
  if (err == 0 && replacing && ::fsync(fd.Value) != 0) err = errno;

  if (err == 0 && unnamed) {
    // The unnamed file gets a short name in the folder, then takes the target's.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.Value);
    temp.Claim();
    TNameStep step;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::linkat(AT_FDCWD, self.c_str(), folder.Value, temp.Choose(), AT_SYMLINK_FOLLOW) == 0) break;
      err = errno;
      temp.Drop();
      if (err != EEXIST) break;
    }
    if (temp.Named()) err = 0;
  }
  if (const int closeErr = fd.Close(); err == 0) err = closeErr;
  if (err == 0) {
    if (gRenameHook) gRenameHook(fullName(temp.Name()));
    TNameStep step;
    if (::renameat(folder.Value, temp.Name(), AT_FDCWD, fileName.c_str()) == 0) temp.Drop();
    else err = errno;
  }
  // A temporary file still named is removed as temp ends.
  if (err != 0) fail(SystemErrorText(err));
}

}  // namespace morvane
