/*
 * Works out the largest size and the output name for an icon request, and turns size text into
 * numbers. The parsers report bad input by returning false, and exceptions from std::stoll end up
 * as that same result. ParseIconSizes expands named sets from one shared table and passes other
 * entries to ParseWholeNumber, while ParseIconSize checks against its own fixed limit.
 */
#include "IconRequest.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace morvane {

TStretchSize TIconRequest::LargestSize() const {
  // A side of -1 becomes 0, so -1 x 32 gives 0 x 32.
  if (!MultiSize()) return {std::max(Width, 0), std::max(Height, 0)};
  TStretchSize largest;
  for (const TStretchSize& s : Format.Sizes) {
    // The sides are maximised separately: 16x64 and 48x32 give 48x64, which is neither entry.
    largest.Width = std::max(largest.Width, s.Width);
    largest.Height = std::max(largest.Height, s.Height);
  }
  return largest;
}

std::string TIconRequest::IconFileNameFor(const std::string& fileName) const {
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  // A dot counts only after the last slash, so "a.b/c" has no extension and its folder name stays
  // whole.
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = extension ? fileName.substr(0, dot) : fileName;
  if (OutputFolder.empty()) return stem + ".ico";
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  return OutputFolder + (OutputFolder.back() == '/' ? "" : "/") + base + ".ico";
}

const std::vector<std::pair<std::string, std::vector<TStretchSize>>>& NamedIconSizeSets() {
  static const std::vector<std::pair<std::string, std::vector<TStretchSize>>> sets = {
      {"windows", {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}}},
      {"favicon", {{16, 16}, {32, 32}, {48, 48}}},
  };
  return sets;
}

bool ParseWholeNumber(const std::string& text, long long min, long long max, long long& value) {
  // std::stoll would skip leading spaces and accept a plus sign, so the first character is checked
  // beforehand.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
  try {
    std::size_t used = 0;
    value = std::stoll(text, &used);
    // For "16px" used is 2 of 4 characters, so it fails, though value already holds 16.
    return used == text.size() && value >= min && value <= max;
  } catch (const std::exception&) {
    return false;
  }
}

bool ParseIconSize(const std::string& text, std::int32_t& w, std::int32_t& h) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  try {
    std::size_t used = 0;
    const long long ww = std::stoll(text.substr(0, x), &used);
    if (used != x) return false;
    const std::string hs = text.substr(x + 1);
    const long long hh = std::stoll(hs, &used);
    if (used != hs.size()) return false;
    // Checked while still long long, so the casts below cannot overflow.
    if (ww < 1 || hh < 1 || ww > 2000000000 || hh > 2000000000) return false;
    w = static_cast<std::int32_t>(ww);
    h = static_cast<std::int32_t>(hh);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ParseIconSizes(const std::string& text, std::vector<TStretchSize>& sizes) {
  const auto add = [&sizes](std::int32_t w, std::int32_t h) {
    // Named sets pass through here too: "favicon,16,24" gives 16, 32, 48, 24 for an empty list.
    for (const TStretchSize& s : sizes)
      if (s.Width == w && s.Height == h) return;
    sizes.push_back({w, h});
  };
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // A trailing or doubled comma yields an empty item, which ParseWholeNumber refuses.
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool named = false;
    for (const auto& [name, set] : NamedIconSizeSets())
      if (item == name) {
        for (const TStretchSize& s : set) add(s.Width, s.Height);
        named = true;
      }
    if (!named) {
      const std::size_t x = item.find_first_of("xX");
      long long w = 0, h = 0;
      if (x == std::string::npos) {
        if (!ParseWholeNumber(item, 1, kMaxIconEntrySide, w)) return false;
        h = w;
      } else if (!ParseWholeNumber(item.substr(0, x), 1, kMaxIconEntrySide, w) ||
                 !ParseWholeNumber(item.substr(x + 1), 1, kMaxIconEntrySide, h)) {
        return false;
      }
      add(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !sizes.empty();
}

}  // namespace morvane
