// The plain replay program of a fuzz target, for the normal build and the tests: every
// file named on the command line, and every file under every folder named there (in name
// order), is fed once to the target's LLVMFuzzerTestOneInput, its name printed first, so
// that a fault or a sanitizer report names its input. Each input is copied into a buffer
// of exactly its size, as libFuzzer does, so a read past its end is caught. A name that is
// neither a file nor a folder fails the run: a replay that reads nothing shows nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool Collect(const char* name, std::vector<fs::path>& inputs) {
  const fs::path path = name;
  if (fs::is_regular_file(path)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path)) return false;
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    if (entry.is_regular_file()) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], inputs)) {
      std::fprintf(stderr, "%s: neither a file nor a folder\n", argv[i]);
      return 2;
    }
  }
  for (const fs::path& input : inputs) {
    std::printf("%s\n", input.c_str());
    std::fflush(stdout);
    std::ifstream in(input, std::ios::binary);
    const auto size = static_cast<std::size_t>(fs::file_size(input));
    const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (!in.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(size))) {
      std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
      return 2;
    }
    LLVMFuzzerTestOneInput(bytes.get(), size);
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
