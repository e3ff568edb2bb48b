#pragma once
// The test pictures kept with the tests (tests/data, sources and licences in
// tests/data/SOURCES.md), and whole files read or written at once.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

// tests/data.
inline std::filesystem::path FixtureDir() { return MORVANE_CORPUS_DIR; }

// A fixture by its path under tests/data, e.g. FixturePath("gif/gif-test-suite").
inline std::filesystem::path FixturePath(const std::filesystem::path& relative) { return FixtureDir() / relative; }

// The whole file. A file that cannot be opened throws, so that the test fails saying
// which one rather than on empty data further on.
inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the whole file, replacing what it held; throws when it cannot.
inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}
inline void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace morvane::test
