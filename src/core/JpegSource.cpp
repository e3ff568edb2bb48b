#include "PictureSource.h"

#include <algorithm>

#include "JpegImage.h"

namespace morvane {

namespace {

// For icons, libjpeg may decode at 1/2, 1/4 or 1/8 of the size, from the low frequencies
// of each block, and the averaging stretch that follows gives nearly the same icon from far
// fewer pixels. A scale is taken only where it stays within a couple of levels of the
// full decode: it must divide the picture exactly (a partial last block would shift the
// picture by up to a scaled pixel) and leave at least twice the largest entry in both
// directions (so that the stretch still averages over the reconstruction's detail). Four
// components are converted to RGB after decoding, which does not commute with averaging,
// so such pictures keep full size.
TJPEGScale ScaleFor(const TJPEGImage& jpeg, const TIconRequest& request) {
  if (!request.ReducedJpegScale || jpeg.FourComponents()) return jsFullSize;
  const TStretchSize need = request.LargestSize();
  if (need.Width <= 0 || need.Height <= 0) return jsFullSize;
  for (const TJPEGScale scale : {jsEighth, jsQuarter, jsHalf}) {
    const std::int64_t d = std::int64_t{1} << scale;
    if (jpeg.Width() % d == 0 && jpeg.Height() % d == 0 && jpeg.Width() / d >= 2 * std::int64_t{need.Width} &&
        jpeg.Height() / d >= 2 * std::int64_t{need.Height})
      return scale;
  }
  return jsFullSize;
}

// libjpeg decodes at the chosen scale, so that is the size the caps bound.
TPictureHeader HeaderOf(const TJPEGImage& jpeg, TJPEGScale scale) {
  const std::int64_t d = std::int64_t{1} << scale;
  return TPictureHeader{(jpeg.Width() + d - 1) / d, (jpeg.Height() + d - 1) / d};
}

class TJpegSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picJpeg; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsJpeg(fileName); }
  bool Lossy() const override { return true; }
  // The header is read once, by Load, which has the size checked before it decodes.
  bool ChecksSizeAsItLoads() const override { return true; }

  std::optional<TPictureHeader> ReadHeader(const std::string& fileName, const TIconRequest& request) const override {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(fileName);
    return HeaderOf(jpeg, ScaleFor(jpeg, request));
  }

  // The JPEG picture decodes into its own bitmap, so a file that fails to load or decode
  // leaves the picture bitmap as it was.
  void Load(const std::string& fileName, const TIconRequest& request, TLoadedPicture& picture) const override {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(fileName);
    const TJPEGScale scale = ScaleFor(jpeg, request);
    CheckPictureSize(HeaderOf(jpeg, scale));
    jpeg.SetScale(scale);
    jpeg.AssignTo(picture.Bitmap);
    picture.Lossy = true;
  }
};

}  // namespace

const TPictureSource& JpegSource() {
  static const TJpegSource source;
  return source;
}

}  // namespace morvane
