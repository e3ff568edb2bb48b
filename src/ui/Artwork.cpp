/*
 * Reads the icon, the banner and the tool glyphs from Qt resources, leaving the icon's files to
 * QIcon and passing the other bytes through the program's own decoders into the caller's objects.
 */
#include "Artwork.h"

#include <QFile>
#include <QIcon>

#include "Bitmap.h"
#include "Controls.h"
#include "ImageList.h"
#include "JpegImage.h"
#include "Streams.h"

namespace morvane {

namespace {

QByteArray ResourceBytes(const char* name) {
  QFile file(QString::fromLatin1(name));
  // A resource that cannot be opened gives an empty array, so any failure shows up only in the
  // decoder.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/morvane/morvane-%1.png").arg(size), QSize(size, size));
  return icon;
}

void LoadBanner(TPicture& picture) {
  // Decoded by the program's own JPEG input.
  const QByteArray data = ResourceBytes(":/morvane/banner.jpg");
  // The stream works on the array's memory; the array is declared first and so outlives it.
  TReadOnlyMemoryStream stream(data.constData(), static_cast<std::size_t>(data.size()));
  TJPEGImage jpeg;
  jpeg.LoadFromStream(stream);
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);
  picture.Assign(bitmap);
}

void LoadToolGlyphs(TImageList& images) {
  for (const char* name : {":/morvane/open-file.bmp", ":/morvane/create-icon.bmp"}) {
    const QByteArray data = ResourceBytes(name);
    TReadOnlyMemoryStream stream(data.constData(), static_cast<std::size_t>(data.size()));
    TBitmap glyph;
    glyph.LoadFromStream(stream);
    // The glyphs are drawn on the tool bar's colour, which their bottom-left pixel holds.
    images.AddMasked(glyph, glyph.TransparentColor());
  }
}

}  // namespace morvane
