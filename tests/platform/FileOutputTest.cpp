// Whole-file writing: what an existing name holds, what is refused, and that neither a
// failure nor a signal leaves a temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Exceptions.h"
#include "FileOutput.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

class FileOutput : public ::testing::Test {
protected:
  void TearDown() override {
    UseUnnamedTemporaryFiles(true);
    SetTemporaryFileHook(nullptr);
  }
  std::string Path(const std::string& name) const { return FTemp.File(name); }
  static std::string Read(const std::string& path) { return test::ReadTextFile(path); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string CreateError(const std::string& path, const std::string& reason) {
    return "Datei \"" + path + "\" kann nicht erstellt werden. " + reason;
  }
  // Runs the function in a child process; answers its wait status.
  template <class F>
  static int InChild(F&& f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      f();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  const test::TTempDir FTemp{"morvane-output"};
  const fs::path& dir_ = FTemp.Path();
};

const Bytes kNew = {'n', 'e', 'w'};

}  // namespace

TEST_F(FileOutput, LongNamesFitWithTheirTemporaryFile) {
  for (bool unnamed : {true, false}) {
    UseUnnamedTemporaryFiles(unnamed);
    const std::string name = Path(std::string(250, 'a') + ".ico");  // 254 bytes: NAME_MAX is 255
    SaveFileWhole(name, kNew);
    EXPECT_EQ(Read(name), "new") << unnamed;
    EXPECT_EQ(Entries().size(), 1u) << unnamed;
  }
}

TEST_F(FileOutput, NamesThatAreNoRegularFileAreRefusedAndLeftAlone) {
  ASSERT_EQ(::mkfifo(Path("fifo.ico").c_str(), 0644), 0);
  fs::create_directories(Path("dir.ico"));
  struct Case {
    std::string name, reason;
  };
  for (const Case& c : {Case{"fifo.ico", "Not a regular file"}, Case{"dir.ico", "Is a directory"}}) {
    try {
      SaveFileWhole(Path(c.name), kNew);
      ADD_FAILURE() << c.name;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), CreateError(Path(c.name), c.reason));
    }
  }
  EXPECT_TRUE(fs::is_fifo(Path("fifo.ico")));
  EXPECT_TRUE(fs::is_directory(Path("dir.ico")));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dir.ico", "fifo.ico"}));
}

TEST_F(FileOutput, ReplacedFileKeepsOnlyItsPermissionBits) {
  const std::string name = Path("a.ico");
  { std::ofstream(name) << "old"; }
  ASSERT_EQ(::chmod(name.c_str(), 06775), 0);
  SaveFileWhole(name, kNew);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  EXPECT_EQ(Read(name), "new");
}

TEST_F(FileOutput, SymbolicLinkIsReplacedAndItsTargetKept) {
  const std::string target = Path("target.ico"), link = Path("link.ico");
  { std::ofstream(target) << "old"; }
  fs::create_symlink(target, link);
  SaveFileWhole(link, kNew);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(Read(link), "new");
  EXPECT_EQ(Read(target), "old");
}

// As a user who may not write the file (the test drops to "nobody" when it runs as root,
// who may write anything).
TEST_F(FileOutput, FileTheUserMayNotWriteIsNotReplaced) {
  const std::string name = Path("locked.ico");
  { std::ofstream(name) << "old"; }
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string expected = CreateError(name, "Permission denied");
  const int status = InChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    try {
      SaveFileWhole(name, kNew);
    } catch (const EFCreateError& e) {
      ::_exit(std::string(e.what()) == expected ? 0 : 2);
    }
    ::_exit(1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced; 2: another message; 3: could not drop root";
  EXPECT_EQ(Read(name), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"locked.ico"});
}

// A write that fails midway (here: the file size limit, as a full disk would) keeps the
// old file and leaves nothing else.
TEST_F(FileOutput, FailedWriteKeepsTheOldFile) {
  const std::string name = Path("a.ico");
  { std::ofstream(name) << "old"; }
  for (bool unnamed : {true, false}) {
    const int status = InChild([&] {
      UseUnnamedTemporaryFiles(unnamed);
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      try {
        SaveFileWhole(name, Bytes(100000, 7));
      } catch (const EFCreateError& e) {
        ::_exit(std::string(e.what()) == CreateError(name, "File too large") ? 0 : 2);
      }
      ::_exit(1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << unnamed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << unnamed;
    EXPECT_EQ(Read(name), "old") << unnamed;
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.ico"}) << unnamed;
  }
}

// Parts handed over together arrive whole and in order: more parts than one system call
// takes, empty parts among them, and the same through a failing write of parts.
TEST_F(FileOutput, PartsArriveInOrder) {
  std::vector<Bytes> pieces;
  for (std::size_t i = 0; i < 2500; ++i) pieces.push_back(Bytes(i % 7 == 3 ? 0 : 1 + i % 300, static_cast<std::uint8_t>(i)));
  std::vector<TStream::TPart> parts;
  std::string expected;
  for (const Bytes& p : pieces) {
    parts.push_back({p.data(), p.size()});
    expected.append(p.begin(), p.end());
  }
  const std::string name = Path("parts.bmp");
  SaveFileWhole(name, [&](TStream& out) { out.WriteParts(parts.data(), parts.size()); });
  EXPECT_EQ(Read(name), expected);

  const int status = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      SaveFileWhole(name, [&](TStream& out) { out.WriteParts(parts.data(), parts.size()); });
    } catch (const EFCreateError& e) {
      ::_exit(std::string(e.what()) == CreateError(name, "File too large") ? 0 : 2);
    }
    ::_exit(1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(name), expected);
}

// SIGINT or SIGTERM while the temporary file is being written ends the process as
// before, and the temporary file goes with it; the old file stays.
TEST_F(FileOutput, SignalWhileWritingRemovesTheTemporaryFile) {
  const std::string name = Path("a.ico");
  { std::ofstream(name) << "old"; }
  for (bool unnamed : {true, false}) {
    for (int sig : {SIGINT, SIGTERM}) {
      const int status = InChild([&] {
        std::signal(sig, SIG_DFL);
        UseUnnamedTemporaryFiles(unnamed);
        SetTemporaryFileHook([&](const std::string& tempName) {
          // A named temporary file exists in the folder when the signal comes.
          if (!unnamed && !fs::exists(tempName)) ::_exit(2);
          ::raise(sig);
        });
        SaveFileWhole(name, Bytes(100000, 7));
        ::_exit(1);
      });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << unnamed << " " << sig << " " << status;
      EXPECT_EQ(Read(name), "old") << unnamed << " " << sig;
      EXPECT_EQ(Entries(), std::vector<std::string>{"a.ico"}) << unnamed << " " << sig;
    }
  }
}

// A program that ignores the signals keeps ignoring them: the write completes.
TEST_F(FileOutput, IgnoredSignalStaysIgnored) {
  const std::string name = Path("a.ico");
  const int status = InChild([&] {
    std::signal(SIGTERM, SIG_IGN);
    SetTemporaryFileHook([](const std::string&) { ::raise(SIGTERM); });
    SaveFileWhole(name, kNew);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(name), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.ico"});
}

// Eight threads each hold a complete temporary file, named beside its target and about to
// replace it, when SIGINT or SIGTERM reaches a thread that writes nothing: every one of
// the temporary files goes with the process, and every old file stays.
TEST_F(FileOutput, SignalToAnotherThreadRemovesTheTemporaryFilesOfEveryWriter) {
  constexpr int kWriters = 8;
  std::vector<std::string> names;
  for (int i = 0; i < kWriters; ++i) {
    names.push_back(Path("t" + std::to_string(i) + ".ico"));
    std::ofstream(names.back()) << "old";
  }
  const std::vector<std::string> before = Entries();
  for (bool unnamed : {true, false}) {
    for (int sig : {SIGINT, SIGTERM}) {
      const int status = InChild([&] {
        std::signal(sig, SIG_DFL);
        UseUnnamedTemporaryFiles(unnamed);
        std::atomic<int> waiting{0};
        SetBeforeRenameHook([&](const std::string& tempName) {
          if (!fs::exists(tempName)) ::_exit(2);
          ++waiting;
          for (;;) ::pause();
        });
        std::vector<std::thread> writers;
        for (const std::string& name : names)
          writers.emplace_back([&name] { SaveFileWhole(name, Bytes(100000, 7)); });
        for (int ms = 0; waiting.load() < kWriters; ++ms) {
          if (ms == 10000) ::_exit(3);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::raise(sig);  // to this thread alone
        ::_exit(1);
      });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << unnamed << " " << sig << " " << status;
      for (const std::string& name : names) EXPECT_EQ(Read(name), "old") << unnamed << " " << sig << " " << name;
      EXPECT_EQ(Entries(), before) << unnamed << " " << sig;
    }
  }
}
