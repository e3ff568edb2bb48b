#pragma once
// Pictures of the program shown by Qt: a copy of a picture bitmap or an icon image as a
// Qt image, made for display only.

#include <QImage>
#include <string>

namespace morvane {

class TBitmap;
struct TIconImage;

// A copy of the bitmap, 32 bits per pixel. When the bitmap is transparent, every pixel of
// its transparent colour is left out. A bitmap too large for a Qt image fails with
// EOutOfResources ("Ungültige Bildgröße").
QImage ImageFromBitmap(const TBitmap& bitmap);

// An icon's colour image with its mask applied (mask bit 1 = transparent).
QImage ImageFromIconImage(const TIconImage& icon);

// An icon file as it was written, with its transparency, made to fit a square of the
// size (scaled down smoothly, never up); an empty image when the file cannot be read.
QImage IconFileThumbnail(const std::string& iconFileName, int size);

}  // namespace morvane
