// Reads an icon file with Qt's image reader and writes every image it gives as
// "WIDTH HEIGHT\n" followed by its pixels, 4 bytes each (red, green, blue, alpha, not
// premultiplied), top row first. Used by the icon reader test.

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const int count = reader.imageCount() > 0 ? reader.imageCount() : 1;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !reader.jumpToImage(i)) return 1;
    QImage image = reader.read();
    if (image.isNull()) {
      std::fprintf(stderr, "%s\n", reader.errorString().toLocal8Bit().constData());
      return 1;
    }
    image = image.convertToFormat(QImage::Format_RGBA8888);
    std::printf("%d %d\n", image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
      std::fwrite(image.constScanLine(y), 4, static_cast<std::size_t>(image.width()), stdout);
  }
  return 0;
}
