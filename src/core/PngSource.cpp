#include "PictureSource.h"

#include <cstring>

#include <zlib.h>

#include "ByteOrder.h"
#include "GraphicEx.h"
#include "Streams.h"

namespace morvane {

namespace {

class TPngSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picPng; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsPng(fileName); }

  // The header chunk's size fields, taken only when the chunk is whole and its CRC holds;
  // the reader judges everything else about the file.
  std::optional<TPictureHeader> ReadHeader(const std::string& fileName, const TIconRequest&) const override {
    static constexpr std::uint8_t kStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::vector<std::uint8_t> bytes = TCommonPicFunctions::ReadHead(fileName, 33);
    if (bytes.size() != 33) return std::nullopt;
    const std::uint8_t* head = bytes.data();
    if (std::memcmp(head, kStart, sizeof kStart) != 0) return std::nullopt;
    if (crc32(0, head + 12, 17) != ReadBE32(head + 29)) return std::nullopt;
    const std::uint32_t width = ReadBE32(head + 16), height = ReadBE32(head + 20);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    return TPictureHeader{width, height};
  }

  // The reader is itself a bitmap; the picture bitmap takes over its image (pixels shared,
  // not copied) together with its transparency settings. The reader works out the
  // picture's opacity (alpha channel or tRNS) as it undoes the rows.
  void Load(const std::string& fileName, const TIconRequest& request, TLoadedPicture& picture) const override {
    TPNGGraphic reader;
    reader.SetAlphaWanted(request.WantsPictureAlpha());
    reader.LoadFromFile(fileName);
    picture.Bitmap.Assign(reader);
    picture.Alpha = reader.TakeAlpha();
  }
};

}  // namespace

const TPictureSource& PngSource() {
  static const TPngSource source;
  return source;
}

}  // namespace morvane
