#pragma once
// morvane-cli info and extract: what icon and cursor files hold, and their entries as PNG.

#include <string>
#include <vector>

namespace morvane {

// One line per entry and the warnings of each file (or one JSON object per file); 0 when
// every file is an icon or cursor file, else 1 with a message naming each one that is not.
int ShowIconFiles(const std::vector<std::string>& files, bool json);

// Every entry of the file as BASE-WxH.png (BASE-WxH-N.png for a further entry of one size)
// in folder, or beside the file when folder is empty; 0 when all were written.
int ExtractIconFile(const std::string& file, const std::string& folder);

}  // namespace morvane
