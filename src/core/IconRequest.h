#pragma once
// The icon request: everything that says what icon to make of a picture, as one value.
// The command line and the window build it; the converter and each of its parallel
// workers take it whole.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IconEntries.h"

namespace morvane {

struct TIconRequest {
  // The classic single-image icon's size; -1 takes the picture's own width or height.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // With entry sizes, a multi-size icon of these entries instead of the classic icon.
  TIconFormat Format;
  // Whether JPEG pictures may be decoded at 1/2, 1/4 or 1/8 of their size where the icon
  // stays the same within a couple of levels (see JpegSource.cpp).
  bool ReducedJpegScale = false;
  std::string OutputFolder;  // empty: beside each picture

  bool MultiSize() const { return !Format.Sizes.empty(); }
  // Whether loading gathers the picture's own opacity (only a multi-size icon uses it).
  bool WantsPictureAlpha() const {
    return MultiSize() && (Format.Transparency == tmAlpha || Format.Transparency == tmAuto);
  }
  // The widest and the tallest size the icon needs of the picture (its sides may come
  // from different entries); 0 x 0 when the classic size is the picture's own (-1).
  TStretchSize LargestSize() const;
  // The icon file of a picture: beside it, its extension replaced by ".ico"; with an
  // output folder, that folder joined with the picture's base name and ".ico".
  std::string IconFileNameFor(const std::string& pictureFileName) const;
};

// The named size sets, in their entries' order.
const std::vector<std::pair<std::string, std::vector<TStretchSize>>>& NamedIconSizeSets();

// Comma-separated entries of N (square) or WxH, each side 1 to kMaxIconEntrySide, or the
// names of NamedIconSizeSets(); duplicates dropped, order kept. False when any entry is
// none of these or the list is empty.
bool ParseIconSizes(const std::string& text, std::vector<TStretchSize>& sizes);

// A classic icon size, WIDTHxHEIGHT, each side 1 to 2000000000.
bool ParseIconSize(const std::string& text, std::int32_t& width, std::int32_t& height);

// A whole number from min to max, nothing else.
bool ParseWholeNumber(const std::string& text, long long min, long long max, long long& value);

}  // namespace morvane
