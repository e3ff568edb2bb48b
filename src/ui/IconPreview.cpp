#include "IconPreview.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Exceptions.h"
#include "IconFileReader.h"

namespace morvane {

namespace {

// An entry as Qt's picture: bitmap entries decoded by our reader, PNG entries by Qt's.
QImage EntryImage(const TIconFileReader& reader, std::size_t index) {
  const TIconEntry& entry = reader.Entry(index);
  if (entry.Format == efPng) {
    QImage image;
    image.loadFromData(entry.Data.data(), static_cast<int>(entry.Data.size()), "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
  }
  const TRgbaImage rgba = reader.DecodeBitmap(index);
  // Blue, green, red, alpha in memory: Qt's 32-bit ARGB on this byte order.
  QImage image(rgba.Width, rgba.Height, QImage::Format_ARGB32);
  for (int y = 0; y < rgba.Height; ++y)
    std::memcpy(image.scanLine(y), rgba.Pixels.data() + static_cast<std::size_t>(y) * rgba.Width,
                static_cast<std::size_t>(rgba.Width) * 4);
  return image;
}

void FillBackground(QPainter& painter, const QRect& area, int kind) {
  if (kind == 0) {
    painter.fillRect(area, QColor(255, 255, 255));
  } else if (kind == 1) {
    painter.fillRect(area, QColor(32, 32, 32));
  } else {
    painter.fillRect(area, QColor(255, 255, 255));
    for (int y = area.top(); y <= area.bottom(); y += kPreviewCheckSide)
      for (int x = area.left(); x <= area.right(); x += kPreviewCheckSide)
        if (((x - area.left()) / kPreviewCheckSide + (y - area.top()) / kPreviewCheckSide) % 2)
          painter.fillRect(QRect(x, y, kPreviewCheckSide, kPreviewCheckSide).intersected(area), QColor(204, 204, 204));
  }
}

}  // namespace

QImage IconPreviewSheet(std::span<const std::uint8_t> iconFile) {
  const TIconFileReader reader(iconFile);
  std::vector<QImage> shown;  // each entry, then its double where it is small
  for (std::size_t i = 0; i < reader.Count(); ++i) {
    QImage entry = EntryImage(reader, i);
    if (entry.isNull()) continue;
    const bool small = entry.width() <= kPreviewDoubledUpTo && entry.height() <= kPreviewDoubledUpTo;
    shown.push_back(entry);
    if (small) shown.push_back(entry.scaled(entry.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
  }
  int width = kPreviewGap, rowHeight = 0;
  for (const QImage& image : shown) {
    width += image.width() + kPreviewGap;
    rowHeight = std::max(rowHeight, image.height());
  }
  rowHeight += 2 * kPreviewGap;
  QImage sheet(width, 3 * rowHeight, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&sheet);
  for (int row = 0; row < 3; ++row) {
    const QRect area(0, row * rowHeight, width, rowHeight);
    FillBackground(painter, area, row);
    int x = kPreviewGap;
    for (const QImage& image : shown) {
      // Entries sit on the row's baseline, as icons of several sizes side by side do.
      painter.drawImage(QPoint(x, area.bottom() + 1 - kPreviewGap - image.height()), image);
      x += image.width() + kPreviewGap;
    }
  }
  painter.end();
  return sheet;
}

}  // namespace morvane
