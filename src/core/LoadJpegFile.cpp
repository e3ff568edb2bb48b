#include "PkToIconConverter.h"

#include <algorithm>

#include "JpegImage.h"

namespace morvane {

// The JPEG picture decodes into its own bitmap, so a file that fails to load or decode
// leaves the picture bitmap as it was.
//
// For icons, libjpeg may decode at 1/2, 1/4 or 1/8 of the size, from the low frequencies
// of each block, and the averaging stretch that follows gives nearly the same icon from far
// fewer pixels. A scale is taken only where it stays within a couple of levels of the
// full decode: it must divide the picture exactly (a partial last block would shift the
// picture by up to a scaled pixel) and leave at least twice the largest entry in both
// directions (so that the stretch still averages over the reconstruction's detail). Four
// components are converted to RGB after decoding, which does not commute with averaging,
// so such pictures keep full size.
void TPic2Icon::LoadJpegFile() {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(FFileName);
  if (FReducedJpegScale && !jpeg.FourComponents()) {
    std::int64_t needW = FIconWidth, needH = FIconHeight;
    if (!FIconFormat.Sizes.empty()) {
      needW = needH = 0;
      for (const TStretchSize& s : FIconFormat.Sizes) {
        needW = std::max<std::int64_t>(needW, s.Width);
        needH = std::max<std::int64_t>(needH, s.Height);
      }
    }
    if (needW > 0 && needH > 0) {
      for (const TJPEGScale scale : {jsEighth, jsQuarter, jsHalf}) {
        const std::int64_t d = std::int64_t{1} << scale;
        if (jpeg.Width() % d == 0 && jpeg.Height() % d == 0 && jpeg.Width() / d >= 2 * needW &&
            jpeg.Height() / d >= 2 * needH) {
          jpeg.SetScale(scale);
          break;
        }
      }
    }
  }
  jpeg.AssignTo(*FBitmap);
}

}  // namespace morvane
