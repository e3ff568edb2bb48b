#pragma once
// A temporary folder of the test's own: made under TMPDIR (or /tmp when it is not set)
// with a name no other test or process has, removed with everything in it when the
// object goes.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Fixtures.h"

namespace morvane::test {

class TTempDir {
public:
  // The folder's name is the prefix and six random characters; it is made readable and
  // writable by its owner only.
  explicit TTempDir(std::string_view prefix = "morvane-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot make a folder from " + pattern);
    FPath = pattern;
  }
  // What cannot be removed is left behind rather than failing the test that is ending.
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The path of name inside the folder (nothing is made).
  std::string File(const std::string& name) const { return (FPath / name).string(); }
  // Writes the file name inside the folder; answers its path.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = File(name);
    WriteFile(path, bytes);
    return path;
  }
  std::string WriteText(const std::string& name, std::string_view text) const {
    const std::string path = File(name);
    WriteTextFile(path, text);
    return path;
  }

private:
  std::filesystem::path FPath;
};

}  // namespace morvane::test
