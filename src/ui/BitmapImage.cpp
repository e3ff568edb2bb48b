/*
 * Turns picture bitmaps, icon images and icon files into QImage copies for display.
 * ImageFromBitmap does the pixel conversion and expresses a transparent colour as alpha;
 * ImageFromIconImage builds on its result and clears further pixels by the icon's mask.
 * IconFileThumbnail shares neither step and lets Qt decode the file.
 */
#include "BitmapImage.h"

#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "Exceptions.h"
#include "ImageList.h"
#include "QtText.h"

#include <QImageReader>

namespace morvane {

QImage ImageFromBitmap(const TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  const std::int32_t width = bitmap.Width();
  const std::int32_t height = bitmap.Height();
  const TColor transparent = bitmap.Transparent() ? bitmap.TransparentColor() : clNone;
  const bool masked = transparent != clNone;
  QImage image(width, height, masked ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  // Qt gives a null image when the size is out of range or the memory cannot be had.
  if (image.isNull()) throw EOutOfResources(PlatformStrings::SInvalidImageSize);

  // Both layouts are blue, green, red, fourth byte in memory; the fourth byte becomes alpha.
  const std::uint8_t tr = GetRValue(transparent), tg = GetGValue(transparent),
                     tb = GetBValue(transparent);
  for (std::int32_t y = 0; y < height; ++y) {
    auto* row = image.scanLine(y);
    RowToBGRA(bitmap, y, row);
    if (masked) {
      for (std::int32_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + 4 * x;
        // For a transparent colour of red 255, green 128, blue 0 the bytes compared are 00 80 FF.
        const bool clear = p[0] == tb && p[1] == tg && p[2] == tr;
        p[3] = clear ? 0 : 0xFF;
      }
    } else {
      for (std::int32_t x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
    }
  }
  return image;
}

QImage ImageFromIconImage(const TIconImage& icon) {
  QImage image = ImageFromBitmap(icon.Color);
  if (image.isNull() || icon.Mask.empty()) return image;
  // An opaque bitmap arrives as RGB32, where clearing the fourth byte would not make a pixel
  // transparent.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (std::int32_t y = 0; y < icon.Height && y < image.height(); ++y) {
    const std::size_t offset = static_cast<std::size_t>(y) * icon.MaskRowBytes;
    // A row needs its width in bits, rounded up to bytes: 3 bytes for 20 pixels. When the mask
    // data ends early, the remaining rows keep their alpha.
    if (offset + (static_cast<std::size_t>(icon.Width) + 7) / 8 > icon.Mask.size()) break;
    const std::uint8_t* mask = icon.Mask.data() + offset;
    auto* row = image.scanLine(y);
    // The highest bit is the leftmost pixel: x = 10 tests 0x20 in byte 1.
    for (std::int32_t x = 0; x < icon.Width && x < image.width(); ++x)
      if (mask[x / 8] & (0x80 >> (x % 8))) row[4 * x + 3] = 0;
  }
  return image;
}

QImage IconFileThumbnail(const std::string& iconFileName, int size) {
  // Read by Qt's own icon reader, so the picture shown is the file on disk, not our copy.
  QImageReader reader(FileNameToQString(iconFileName), "ico");
  QImage image = reader.read();
  if (image.isNull() || size <= 0) return QImage();
  // The proportions stay: 256 x 128 at size 64 becomes 64 x 32.
  if (image.width() > size || image.height() > size)
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace morvane
