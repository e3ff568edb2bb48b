#include "PictureSource.h"

#include "Exceptions.h"
#include "GraphicEx.h"
#include "Streams.h"

namespace morvane {

namespace {

class TGifSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picGif; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsGif(fileName); }

  std::optional<TPictureHeader> ReadHeader(const std::string& fileName, const TIconRequest&) const override {
    try {
      TFileStream stream(fileName, fmOpenRead);
      TGIFGraphic probe;
      if (!probe.ReadImageInfo(stream, 0)) return std::nullopt;
      const TImageProperties& info = probe.ImageProperties();
      if (info.ImageWidth == 0 || info.ImageHeight == 0) return std::nullopt;
      return TPictureHeader{info.ImageWidth, info.ImageHeight};
    } catch (const EStreamError&) {
      return std::nullopt;  // the reader says what is wrong with the file
    } catch (const EInvalidGraphic&) {
      return std::nullopt;
    }
  }

  // The reader puts the picture straight into the picture bitmap, emptied first: the
  // picture is held in the display's format whatever file came before, no intermediate
  // size of the previous picture is ever allocated, and the reader keeps no copy of its
  // own. A file that fails before its image is read leaves the picture bitmap as it was.
  // The transparent index, when there is one, marks the picture's transparent pixels.
  void Load(const std::string& fileName, const TIconRequest& request, TLoadedPicture& picture) const override {
    TGIFGraphic reader;
    const bool wantAlpha = request.WantsPictureAlpha();
    TBitmap& bitmap = picture.Bitmap;
    TPictureAlpha& alpha = picture.Alpha;
    reader.LoadFromFileInto(
        fileName, bitmap, [](TBitmap& target) { StartFromEmptyBitmap(target); },
        [&](std::int32_t y, const std::uint8_t* indices, std::int32_t width) {
          const auto transparent = reader.TransparentIndex();
          if (!wantAlpha || !transparent) return;
          const auto w = static_cast<std::size_t>(width);
          if (y == 0) {
            alpha.Plane.resize(w * static_cast<std::size_t>(bitmap.Height()));
            alpha.Source = asPlane;
          }
          std::uint8_t* out = alpha.Plane.data() + w * static_cast<std::size_t>(y);
          for (std::size_t x = 0; x < w; ++x) out[x] = indices[x] == *transparent ? 0 : 255;
        });
  }
};

}  // namespace

const TPictureSource& GifSource() {
  static const TGifSource source;
  return source;
}

}  // namespace morvane
