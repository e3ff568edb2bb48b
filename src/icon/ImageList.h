#pragma once
// Image list and icon: building a masked icon from a bitmap and writing icon files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"

namespace morvane {

// An icon's two parts: the colour image at the display's depth and a 1-bit mask
// (rows top first, padded to 32-bit words, most significant bit leftmost, 1 = transparent).
struct TIconImage {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TBitmap Color;
  std::vector<std::uint8_t> Mask;
  std::size_t MaskRowBytes = 0;
};

class TIcon {
public:
  bool Empty() const { return !FImage; }
  void SetImage(std::unique_ptr<TIconImage> image) { FImage = std::move(image); }
  const TIconImage* Image() const { return FImage.get(); }

  // The complete single-image icon file.
  std::vector<std::uint8_t> FileImage() const;
  // Writes the icon file, replacing any file of that name. The file is written under a
  // temporary name in the same folder and renamed over the target when complete, so a
  // failure never leaves a half-written icon or destroys the old file. A file that cannot
  // be made raises EFCreateError ("Datei "%s" kann nicht erstellt werden. %s").
  void SaveToFile(const std::string& fileName) const;
  void SaveToStream(TStream& stream) const;

private:
  std::unique_ptr<TIconImage> FImage;
};

// A masked image list of fixed-size images at the display's depth.
class TImageList {
public:
  // Fails with "Ungültige Bildgröße" when height < 1, height > 32768 or width < 1.
  TImageList(std::int32_t width, std::int32_t height);

  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  int Count() const { return static_cast<int>(FImages.size()); }

  // Adds the image; every pixel whose colour equals maskColor exactly becomes transparent
  // (0, 0, 0, 0 in the stored image); every other pixel is stored with a fourth byte of 255,
  // so readers that take that byte as alpha show what the mask shows. Answers the new
  // image's index. An image that is not of the list's size fails with "Ungültige Bildgröße".
  int AddMasked(const TBitmap& image, TColor maskColor);
  // The image at index as an icon, or nothing when there is none.
  std::unique_ptr<TIconImage> GetIcon(int index) const;

private:
  std::int32_t FWidth;
  std::int32_t FHeight;
  std::vector<std::unique_ptr<TIconImage>> FImages;
};

}  // namespace morvane
