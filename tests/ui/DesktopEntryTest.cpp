// The desktop entry: the menu's way of starting the window with files.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace morvane {
namespace {

// Keys of all groups land in one map because the bracketed group lines are skipped, and a repeated
// key keeps its last value. A file that cannot be opened gives an empty map.
std::map<std::string, std::string> ReadEntry(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    // The npos test comes first, so line[0] is read only on a line that holds at least the '='.
    // The split is at the first '=', so a value may contain more of them.
    if (eq != std::string::npos && line[0] != '#' && line[0] != '[') keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(DesktopEntry, TakesFilesAndDeclaresTheKindsRead) {
  const std::map<std::string, std::string> entry = ReadEntry(MORVANE_DESKTOP_ENTRY);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry.at("Exec"), "morvane %F");
  // The added ';' puts the first type between two separators like the rest, so ";image/svg+xml;"
  // cannot be satisfied by "image/svg+xml-compressed".
  const std::string types = ";" + entry.at("MimeType");
  ASSERT_EQ(types.back(), ';');
  for (const char* type : {"image/bmp", "image/jpeg", "image/png", "image/gif", "image/wmf", "image/svg+xml",
                           "image/svg+xml-compressed", "image/webp", "image/avif", "image/heic", "image/heif",
                           "image/tiff", "image/jxl", "image/vnd.microsoft.icon"})
    EXPECT_NE(types.find(std::string(";").append(type).append(";")), std::string::npos) << type;
}

}  // namespace
}  // namespace morvane
