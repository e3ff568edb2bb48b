#pragma once
// Writing a whole output file at once, so that a failure never leaves a half-written file.

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// Writes the bytes as the file of that name, replacing any file of that name. The bytes go
// to a temporary file in the same folder, which is renamed over the target when complete,
// so a failure never leaves a half-written file or destroys the old one. A file that cannot
// be made raises EFCreateError ("Datei "%s" kann nicht erstellt werden. %s").
void SaveFileWhole(const std::string& fileName, const std::vector<std::uint8_t>& bytes);

}  // namespace morvane
