#pragma once
// Numbers appended to a byte buffer as file formats store them: little-endian (Windows
// headers, icons, metafiles, GIF) and big-endian (PNG). The buffer comes first, then the
// value; only the low 16 or 32 bits of the value are written.

#include <cstdint>
#include <vector>

namespace morvane::test {

inline void PutLE16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutLE16(out, v & 0xFFFF);
  PutLE16(out, v >> 16);
}

inline void PutBE16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutBE16(out, v >> 16);
  PutBE16(out, v & 0xFFFF);
}

}  // namespace morvane::test
