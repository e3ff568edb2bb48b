#pragma once
// The orientation of an EXIF block, header-only so that decoder modules (which link none
// of the platform) read it the same way.

#include <cstddef>
#include <cstdint>

#include "ByteOrder.h"

namespace morvane {

// The orientation tag (0x0112) of a TIFF-structured EXIF block (starting at its byte-order
// mark, "II" or "MM"), 1 when it has none or the block is damaged. Every offset is checked
// against the block's size.
inline int ExifOrientation(const std::uint8_t* tiff, std::size_t size) {
  if (tiff == nullptr || size < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto u16 = [&](std::size_t at) { return little ? ReadLE16(tiff + at) : ReadBE16(tiff + at); };
  const auto u32 = [&](std::size_t at) { return little ? ReadLE32(tiff + at) : ReadBE32(tiff + at); };
  if (u16(2) != 42) return 1;
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > size) return 1;
  const std::uint32_t count = u16(static_cast<std::size_t>(ifd));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + std::uint64_t{12} * i;
    if (entry + 12 > size) return 1;
    const auto at = static_cast<std::size_t>(entry);
    if (u16(at) != 0x0112) continue;
    // A SHORT of count 1 holds its value in the entry itself.
    if (u16(at + 2) != 3 || u32(at + 4) != 1) return 1;
    const int value = u16(at + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

}  // namespace morvane
