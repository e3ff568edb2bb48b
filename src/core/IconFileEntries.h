#pragma once
// The pictures an icon or cursor file holds, for icons made of several sources.

#include <string>
#include <vector>

#include "AlphaStretch.h"
#include "IconFileReader.h"

namespace morvane {

// Every size the file holds, once, in the order of its directory: of several entries of
// one size the deepest (PNG entries count as 32 bits). Straight alpha, rows top first. A
// file the reader refuses raises its error.
std::vector<TRgbaImage> ReadIconFileImages(const std::string& fileName);

// The pixels of one entry, PNG or bitmap, as ReadIconFileImages gives them.
TRgbaImage DecodeIconEntry(const TIconFileReader& reader, std::size_t index);

}  // namespace morvane
