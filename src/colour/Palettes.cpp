// Gamma table and palettes of the colour manager.

#include <cmath>
#include <cstring>

#include "GraphicColor.h"

namespace morvane {

void TColorManager::SetupGamma(float imageGamma, float screenGamma) {
  FImageGamma = imageGamma > 0 ? imageGamma : 1.0f;
  FScreenGamma = screenGamma > 0 ? screenGamma : 2.2f;
  const float exponent = static_cast<float>(
      1.0L / (static_cast<long double>(FImageGamma) * static_cast<long double>(FScreenGamma)));

  // Input and output ranges follow the depths current now; later depth changes do not
  // rebuild the table. A target deeper than 8 bits behind a source below 8 bits would
  // ask for more than the table's 256 entries: the input range is capped at 255.
  const unsigned targetMax = FTargetSampleBits >= 8 ? 255u : (1u << FTargetSampleBits) - 1;
  unsigned inputMax = FSourceSampleBits >= 8 ? 255u : (1u << FTargetSampleBits) - 1;
  if (inputMax > 255) inputMax = 255;
  const unsigned outputMax = targetMax;

  for (unsigned i = 0; i <= inputMax; ++i) {
    long double value = 0;
    if (i > 0) {
      const long double base = static_cast<long double>(i) / inputMax;
      value = std::pow(base, static_cast<long double>(exponent)) * outputMax;
    }
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    FGammaTable[i] = static_cast<std::uint8_t>(std::nearbyint(value));
  }
}

namespace {

using TByteRule = std::uint8_t (*)(const TColorManager&, std::uint8_t);
using TWordRule = std::uint8_t (*)(const TColorManager&, std::uint16_t);

std::uint8_t PalKeepByte(const TColorManager&, std::uint8_t v) { return TColorManager::KeepByte(v); }
std::uint8_t PalGammaByte(const TColorManager& m, std::uint8_t v) { return m.GammaByte(v); }
std::uint8_t PalScaleWord(const TColorManager&, std::uint16_t v) { return TColorManager::ScaleWord(v); }
std::uint8_t PalSwapScaleWord(const TColorManager&, std::uint16_t v) {
  return TColorManager::SwapScaleWord(v);
}
std::uint8_t PalScaleWordGamma(const TColorManager& m, std::uint16_t v) { return m.ScaleWordGamma(v); }
std::uint8_t PalSwapScaleWordGamma(const TColorManager& m, std::uint16_t v) {
  return m.SwapScaleWordGamma(v);
}

std::uint16_t LoadWord(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

TPalette TColorManager::BuildColorPalette(TRowSources data, TPaletteLayout layout,
                                          std::uint32_t colorCount, bool orderFlag) {
  TPalette palette(256);
  std::uint32_t entryCount = colorCount > 256 ? 256 : colorCount;

  const bool gamma = FTargetFlags.Contains(rfGamma);
  const bool swap = FSourceFlags.Contains(rfSwapBytes);
  const TByteRule byteRule = gamma ? PalGammaByte : PalKeepByte;
  const TWordRule wordRule = gamma ? (swap ? PalSwapScaleWordGamma : PalScaleWordGamma)
                                   : (swap ? PalSwapScaleWord : PalScaleWord);

  const auto put = [&palette](std::uint32_t i, std::uint8_t first, std::uint8_t second,
                              std::uint8_t third, bool bgr) {
    TPaletteEntry& e = palette[i];
    e.peRed = bgr ? third : first;
    e.peGreen = second;
    e.peBlue = bgr ? first : third;
  };

  const bool planar = layout == plPlanar8x3 || layout == plPlanar8x4 ||
                      layout == plPlanar16x3 || layout == plPlanar16x4;
  // Without the blocks that the layout names there is nothing to read.
  const bool haveData = planar ? data.size() >= 3 && data[0] && data[1] && data[2]
                               : !data.empty() && data[0];
  if (haveData && entryCount > 0) {
    const auto* block0 = static_cast<const std::uint8_t*>(data[0]);
    switch (layout) {
      case plInterleaved8x3:
      case plInterleaved8x4: {
        const std::size_t step = layout == plInterleaved8x3 ? 3 : 4;
        for (std::uint32_t i = 0; i < entryCount; ++i) {
          const std::uint8_t* p = block0 + i * step;
          put(i, byteRule(*this, p[0]), byteRule(*this, p[1]), byteRule(*this, p[2]), orderFlag);
        }
        break;
      }
      case plPlanar8x3:
      case plPlanar8x4: {
        const auto* g = static_cast<const std::uint8_t*>(data[1]);
        const auto* b = static_cast<const std::uint8_t*>(data[2]);
        for (std::uint32_t i = 0; i < entryCount; ++i)
          put(i, byteRule(*this, block0[i]), byteRule(*this, g[i]), byteRule(*this, b[i]), false);
        break;
      }
      case plInterleaved16x3:
      case plInterleaved16x4: {
        // With words the order flag reads the other way round: false gives blue first.
        const std::size_t step = layout == plInterleaved16x3 ? 6 : 8;
        for (std::uint32_t i = 0; i < entryCount; ++i) {
          const std::uint8_t* p = block0 + i * step;
          put(i, wordRule(*this, LoadWord(p)), wordRule(*this, LoadWord(p + 2)),
              wordRule(*this, LoadWord(p + 4)), !orderFlag);
        }
        break;
      }
      case plPlanar16x3:
      case plPlanar16x4: {
        const auto* g = static_cast<const std::uint8_t*>(data[1]);
        const auto* b = static_cast<const std::uint8_t*>(data[2]);
        for (std::uint32_t i = 0; i < entryCount; ++i)
          put(i, wordRule(*this, LoadWord(block0 + 2 * i)), wordRule(*this, LoadWord(g + 2 * i)),
              wordRule(*this, LoadWord(b + 2 * i)), false);
        break;
      }
      default:
        break;  // an unknown layout fills nothing
    }
  }

  // Depth adaptation: entry i takes the colour of the source index that TranslateIndexed
  // scales onto i. Each loop runs in the direction that reads an entry before it is
  // overwritten. A source deeper than 8 bits would name entries past the 256 the palette
  // holds; those read as black.
  const std::uint32_t sourceMax = (1u << FSourceSampleBits) - 1;
  const std::uint32_t targetMax = (1u << FTargetSampleBits) - 1;
  if (FTargetSampleBits <= 8 && sourceMax != targetMax) {
    const auto adapt = [&](std::uint32_t i) {
      const std::uint32_t from = WordMulDiv(static_cast<std::uint16_t>(i),
                                            static_cast<std::uint16_t>(sourceMax),
                                            static_cast<std::uint16_t>(targetMax));
      const TPaletteEntry e = from < palette.size() ? palette[from] : TPaletteEntry{};
      palette[i].peRed = e.peRed;
      palette[i].peGreen = e.peGreen;
      palette[i].peBlue = e.peBlue;
    };
    if (sourceMax < targetMax) {
      for (std::uint32_t i = targetMax + 1; i-- > 0;) adapt(i);
    } else {
      for (std::uint32_t i = 0; i <= targetMax; ++i) adapt(i);
    }
    entryCount = targetMax + 1;
  }

  palette.resize(entryCount);
  return palette;
}

TPalette TColorManager::BuildColorPalette(const void* data, TPaletteLayout layout,
                                          std::uint32_t colorCount, bool orderFlag) {
  const void* const blocks[1] = {data};
  return BuildColorPalette(TRowSources(blocks), layout, colorCount, orderFlag);
}

TPalette TColorManager::BuildGrayPalette(bool inverted) {
  unsigned bits = unsigned{FTargetSampleBits} * FTargetSampleCount;
  if (bits > 8) bits = 8;
  const unsigned entryCount = 1u << bits;
  const unsigned upper = entryCount - 1;
  const unsigned step = 255 / upper;
  const bool gamma = FTargetFlags.Contains(rfGamma);

  TPalette palette(entryCount);
  for (unsigned i = 0; i <= upper; ++i) {
    const unsigned level = step * i;  // at most 255
    const std::uint8_t value = gamma ? FGammaTable[level] : static_cast<std::uint8_t>(level);
    TPaletteEntry& e = palette[inverted ? upper - i : i];
    e.peRed = e.peGreen = e.peBlue = value;
  }
  return palette;
}

}  // namespace morvane
