#pragma once
// The preview of an icon: every entry of an icon file at its own size (and twice that for
// the small ones), over a light, a dark and a checkered background, in one picture. Made
// on any thread.

#include <cstdint>
#include <span>

class QImage;

namespace morvane {

// Entries up to this side are also shown at twice their size.
inline constexpr int kPreviewDoubledUpTo = 48;
// Space around and between the entries, and the side of a checkered square.
inline constexpr int kPreviewGap = 12;
inline constexpr int kPreviewCheckSide = 8;

// The preview sheet of an icon file's bytes; raises EInvalidGraphic for bytes that are
// no icon file.
QImage IconPreviewSheet(std::span<const std::uint8_t> iconFile);

}  // namespace morvane
