#pragma once
// The display's properties, in one place. The program renders into bitmaps that are
// shown by the window layer, so the "display" is a fixed 32-bit true-colour device.

namespace morvane::Display {

inline constexpr int BitsPerPixel = 32;
inline constexpr int Planes = 1;
inline constexpr int PixelsPerInch = 96;

}  // namespace morvane::Display
