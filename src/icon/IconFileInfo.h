#pragma once
// What an icon or cursor file holds, entry by entry, and what in it programs may read
// otherwise than its writer meant: for showing a file, also a damaged one.

#include <cstdint>
#include <string>
#include <vector>

#include "IconFileReader.h"

namespace morvane {

struct TIconEntryReport {
  std::size_t Index = 0;  // from 1, in the directory's order
  // The image's size, or the directory's where the image cannot be read.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Png = false;
  std::uint16_t BitCount = 0;
  std::uint32_t Bytes = 0;
  std::uint32_t Offset = 0;
  std::string Error;  // why the entry cannot be read; empty when it can
};

struct TIconFileReport {
  TIconFileType Type = itIcon;
  std::vector<TIconEntryReport> Entries;
  std::vector<std::string> Warnings;
};

// The report of a file read by the lenient reader.
TIconFileReport InspectIconFile(const TIconFileReader& reader);

}  // namespace morvane
