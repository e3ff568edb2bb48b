// Gamma table and palettes of the colour manager.

#include "GraphicColor.h"

namespace morvane {

void TColorManager::SetupGamma(float imageGamma, float screenGamma) {
  FImageGamma = imageGamma > 0 ? imageGamma : 1.0f;
  FScreenGamma = screenGamma > 0 ? screenGamma : 2.2f;
}

TPalette TColorManager::BuildColorPalette(TRowSources, TPaletteLayout, std::uint32_t, bool) {
  return {};
}

TPalette TColorManager::BuildColorPalette(const void* data, TPaletteLayout layout,
                                          std::uint32_t colorCount, bool orderFlag) {
  const void* const blocks[1] = {data};
  return BuildColorPalette(TRowSources(blocks), layout, colorCount, orderFlag);
}

TPalette TColorManager::BuildGrayPalette(bool) { return {}; }

}  // namespace morvane
