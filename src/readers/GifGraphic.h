#pragma once
// TGIFGraphic: reads the first image of a GIF file into an 8-bit bitmap with the file's
// colour table as palette.

#include <cstdint>
#include <optional>
#include <string>

#include "ReaderBase.h"

namespace morvane {

class TGIFGraphic : public TGraphicExGraphic {
public:
  static bool CanReadFile(const std::string& fileName) { return CanReadFileAs<TGIFGraphic>(fileName); }
  // More than 22 bytes remain and the first three, upper-cased, are "GIF".
  static bool CanReadStream(TStream& stream);

  // Header, logical screen and the first image descriptor; false (properties reset)
  // when the signature is not "GIF", true otherwise, also for a file without an image.
  bool ReadImageInfo(TStream& stream, std::uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;

  // The transparent index of the first image's graphic control extension, as the last
  // load found it; nothing when there is none or its transparency flag is clear.
  std::optional<std::uint8_t> TransparentIndex() const { return FTransparentIndex; }

private:
  std::optional<std::uint8_t> FTransparentIndex;
};

}  // namespace morvane
