#include "ModuleSource.h"

namespace morvane {

std::optional<TPictureHeader> TModuleSource::ReadHeader(const std::string& fileName, const TIconRequest& request) const {
  TModulePicture picture;
  picture.LoadFromFile(fileName, FModule);
  return TPictureHeader{picture.Width(request.MultiSize()), picture.Height(request.MultiSize())};
}

// The headers are read, the size checked against the caps, and only then is a pixel
// decoded. With an alpha channel the picture keeps it in the fourth byte; it counts as
// the picture's opacity only where some pixel is not fully opaque.
void TModuleSource::Load(const std::string& fileName, const TIconRequest& request, TLoadedPicture& picture) const {
  TModulePicture decoded;
  decoded.LoadFromFile(fileName, FModule);
  CheckPictureSize(TPictureHeader{decoded.Info().Width, decoded.Info().Height});
  // Multi-size icons show the picture upright; decode and the classic icon keep it as
  // stored.
  decoded.AssignTo(picture.Bitmap, request.MultiSize());
  picture.Lossy = decoded.Info().Lossy != 0;
  if (!request.WantsPictureAlpha() || !decoded.Info().HasAlpha) return;
  const TBitmap& bitmap = picture.Bitmap;
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ConstScanLine(y);
    for (std::int32_t x = 0; x < bitmap.Width(); ++x)
      if (row[4 * x + 3] != 255) {
        picture.Alpha.Source = asFourthByte;
        return;
      }
  }
}

}  // namespace morvane
