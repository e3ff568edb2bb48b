#pragma once
// The averaging ("halftone") stretch.

#include "Bitmap.h"

namespace morvane {

// Stretches the whole source onto the whole destination; each destination pixel becomes
// the area-weighted average of the source pixels it covers (aspect ratio not kept).
// Works for every source format, for shrinking and enlarging. The fourth byte of 32-bit
// destinations is 0.
void StretchHalftone(TBitmap& dest, const TBitmap& source);

}  // namespace morvane
