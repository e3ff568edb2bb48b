// Row converters of the colour manager.

#include "GraphicColor.h"

namespace morvane {

void TColorManager::TranslateIndexed(TRowSources, void*, std::uint32_t, std::uint8_t) {}
void TColorManager::TranslateGray(TRowSources, void*, std::uint32_t, std::uint8_t) {}
void TColorManager::TranslateTriplesKept(TRowSources, void*, std::uint32_t, std::uint8_t) {}
void TColorManager::TranslateTriplesSwapped(TRowSources, void*, std::uint32_t, std::uint8_t) {}
void TColorManager::TranslateTriples(TRowSources, void*, std::uint32_t, std::uint8_t, bool) {}
const std::uint8_t* TColorManager::IndexScaleTable() { return FIndexScale.data(); }

}  // namespace morvane
