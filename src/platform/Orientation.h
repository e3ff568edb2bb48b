#pragma once
// Pictures stored turned or mirrored, as an EXIF orientation (1 to 8) says they are to be
// shown, and the bitmap turned upright.

#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "ExifOrientation.h"

namespace morvane {

// Turns the bitmap so that a picture stored with the given orientation is upright: 2
// mirrored, 3 turned half round, 4 flipped, 5 to 8 the same with rows and columns swapped.
// Orientation 1 and values outside 1 to 8 leave it as it is. Formats of whole bytes a
// pixel (8, 24 and 32 bits) are turned; others are left as they are.
void TurnUpright(TBitmap& bitmap, int orientation);

}  // namespace morvane
