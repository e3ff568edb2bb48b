#include "PictureSource.h"

#include "ByteOrder.h"
#include "Checked.h"
#include <sys/stat.h>

namespace morvane {

namespace {

class TBitmapSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picBitmap; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsBitmap(fileName); }

  // The size fields of the info header (or of the OS/2 1.x core header). The bitmap reader
  // judges everything else about the file, and it refuses uncompressed rows that the file
  // does not hold before it looks at the size: such a file is left to it.
  std::optional<TPictureHeader> ReadHeader(const std::string& fileName, const TIconRequest&) const override {
    const std::vector<std::uint8_t> bytes = TCommonPicFunctions::ReadHead(fileName, 34);
    struct stat st {};
    if (bytes.size() != 34 || ::stat(fileName.c_str(), &st) != 0) return std::nullopt;
    const std::uint8_t* head = bytes.data();
    const std::int64_t fileSize = st.st_size;
    const std::uint32_t headerSize = ReadLE32(head + 14);
    std::int64_t width = 0, height = 0;
    unsigned bitCount = 0;
    std::uint32_t compression = 0;
    if (headerSize == 12) {
      width = ReadLE16(head + 18);
      height = static_cast<std::int16_t>(ReadLE16(head + 20));
      bitCount = ReadLE16(head + 24);
    } else if (headerSize >= 16 && headerSize <= 124) {
      width = static_cast<std::int32_t>(ReadLE32(head + 18));
      height = static_cast<std::int32_t>(ReadLE32(head + 22));
      bitCount = ReadLE16(head + 28);
      if (headerSize >= 20) compression = ReadLE32(head + 30);
    }
    if (height < 0) height = -height;  // top-down rows
    if (width <= 0 || height <= 0 || bitCount == 0 || bitCount > 32) return std::nullopt;
    const bool rle = compression == 1 || compression == 2;
    if (!rle) {
      const std::uint64_t rowBytes = RowBytesFor(static_cast<std::uint32_t>(width), bitCount);
      const auto rows = CheckedMul(rowBytes, static_cast<std::uint64_t>(height));
      if (!rows || *rows > static_cast<std::uint64_t>(fileSize)) return std::nullopt;
    }
    return TPictureHeader{width, height};
  }

  // A 32-bit bitmap whose header declares an alpha mask keeps its opacity in the fourth
  // byte. Many writers declare the mask yet leave every alpha 0; such a picture is taken
  // as opaque, as other viewers show it.
  void Load(const std::string& fileName, const TIconRequest& request, TLoadedPicture& picture) const override {
    TBitmap& bitmap = picture.Bitmap;
    bitmap.LoadFromFile(fileName);
    if (!request.WantsPictureAlpha() || bitmap.LoadedAlphaMask() == 0) return;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
      const std::uint8_t* row = bitmap.ConstScanLine(y);
      for (std::int32_t x = 0; x < bitmap.Width(); ++x)
        if (row[4 * x + 3] != 0) {
          picture.Alpha.Source = asFourthByte;
          return;
        }
    }
  }
};

}  // namespace

const TPictureSource& BitmapSource() {
  static const TBitmapSource source;
  return source;
}

}  // namespace morvane
