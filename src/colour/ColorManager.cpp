// TColorManager: settings, their validation, the converter choice and the row entry.

#include "GraphicColor.h"
#include "GraphicStrings.h"

namespace morvane {

// Starts as 8-bit RGB to 8-bit BGR with three samples on each side. FDirty starts set because no
// converter has been chosen yet; ChooseConverter clears it.
TColorManager::TColorManager() {
  FSourceSampleBits = 8;
  FTargetSampleBits = 8;
  FSourceSampleCount = 3;
  FTargetSampleCount = 3;
  SetupGamma(1.0f, 2.2f);
  FSourceLayout = lyRGB;
  FTargetLayout = lyBGR;
  // The usual Rec. 601 luma weights for red, green and blue, which add up to 1.
  FLumaWeights = {0.299f, 0.587f, 0.114f};
  FChromaStepH = 1;
  FChromaStepV = 1;
  FDirty = true;
}

namespace {

// The setters call this before storing, so a refused value leaves the old setting and FDirty as
// they were.
void CheckSampleBits(std::uint8_t value) {
  if (value < 1 || value > 16) throw EColorConversionError(GraphicStrings::SInvalidColorDepth);
}

void CheckSampleCount(std::uint8_t value) {
  if (value < 1 || value > 4) throw EColorConversionError(GraphicStrings::SInvalidSampleCount);
}

// Stores a changed value and marks the settings changed.
template <typename T>
void StoreSetting(T& field, T value, bool& dirty) {
  // Setting the same value again does not raise the flag, so the converter already chosen stays in
  // use.
  if (field != value) {
    field = value;
    dirty = true;
  }
}

bool CarriesAlpha(TColorLayout layout) {
  return layout == lyGrayAlpha || layout == lyRGBA || layout == lyBGRA;
}

}  // namespace

// Layouts are not checked here, nor is the sample count adjusted to them; whether a source and
// target go together is decided in ChooseConverter.
void TColorManager::SetSourceLayout(TColorLayout value) { StoreSetting(FSourceLayout, value, FDirty); }
void TColorManager::SetTargetLayout(TColorLayout value) { StoreSetting(FTargetLayout, value, FDirty); }

void TColorManager::SetSourceSampleBits(std::uint8_t value) {
  CheckSampleBits(value);
  StoreSetting(FSourceSampleBits, value, FDirty);
}

void TColorManager::SetTargetSampleBits(std::uint8_t value) {
  CheckSampleBits(value);
  StoreSetting(FTargetSampleBits, value, FDirty);
}

void TColorManager::SetSourceSampleCount(std::uint8_t value) {
  CheckSampleCount(value);
  StoreSetting(FSourceSampleCount, value, FDirty);
}

void TColorManager::SetTargetSampleCount(std::uint8_t value) {
  CheckSampleCount(value);
  StoreSetting(FTargetSampleCount, value, FDirty);
}

// Side 0 is the source and any other value the target. Only sample count and depth matter, not the
// layout.
TPixelFormat TColorManager::BitmapFormatOf(std::uint8_t side) const {
  const unsigned samples = side == 0 ? FSourceSampleCount : FTargetSampleCount;
  const unsigned bits = side == 0 ? FSourceSampleBits : FTargetSampleBits;
  switch (samples) {
    case 1:
      if (bits == 1) return pf1bit;
      // There is no two-bit format in this choice, so 2 and 3 bits are widened to pf4bit, while 5
      // to 7 bits fall through to pfCustom.
      if (bits >= 2 && bits <= 4) return pf4bit;
      if (bits >= 8) return pf8bit;
      return pfCustom;
    case 3:
      // Three samples of 5 bits give pf15bit; 6 bits and more, 16 included, give pf24bit.
      return bits <= 5 ? pf15bit : pf24bit;
    case 4:
      return bits >= 8 ? pf32bit : pfCustom;
    default:
      return pfCustom;
  }
}

void TColorManager::RaiseNoConverter() {
  throw EColorConversionError(GraphicStrings::SConversionNotFound);
}

// Picks the row method from layouts and depths. An unsupported pair leaves FRowConverter null
// without throwing; only mixing indexed or gray with colour throws here, and FDirty then stays
// set.
void TColorManager::ChooseConverter() {
  FRowConverter = nullptr;

  const bool sourceIndexed =
      FSourceLayout == lyIndexed || FSourceLayout == lyGray || FSourceLayout == lyGrayAlpha;
  // Gray with alpha counts as indexed on the source side only, so such a source needs a plain gray
  // or indexed target.
  const bool targetIndexed = FTargetLayout == lyIndexed || FTargetLayout == lyGray;
  if (sourceIndexed != targetIndexed) throw EColorConversionError(GraphicStrings::SIndexedNotSupported);

  // Both branches are needed because the flags outlive one choice: going from RGBA to RGB must
  // take rfAlpha away again.
  if (CarriesAlpha(FSourceLayout)) FSourceFlags.Include(rfAlpha); else FSourceFlags.Exclude(rfAlpha);
  if (CarriesAlpha(FTargetLayout)) FTargetFlags.Include(rfAlpha); else FTargetFlags.Exclude(rfAlpha);

  const unsigned s = FSourceSampleBits;
  const unsigned t = FTargetSampleBits;
  const bool targetRGB = FTargetLayout == lyRGB || FTargetLayout == lyRGBA;
  const bool targetBGR = FTargetLayout == lyBGR || FTargetLayout == lyBGRA;
  switch (FSourceLayout) {
    case lyIndexed:
      // The 16-bit index copier, reducer and widener are not provided: no reader here
      // stores indexes of 16 bits.
      if (s != 16 && t != 16) FRowConverter = &TColorManager::TranslateIndexed;
      break;
    case lyGray:
      // Gray without 16-bit samples is handled like indexes. With 16 bits on one side, the other
      // needs at least 8: 16 to 8 gets TranslateGray, 16 to 4 gets nothing.
      if (s != 16 && t != 16)
        FRowConverter = &TColorManager::TranslateIndexed;
      else if (s >= 8 && t >= 8)
        FRowConverter = &TColorManager::TranslateGray;
      break;
    case lyGrayAlpha:
      if ((s == 8 || s == 16) && (t == 8 || t == 16)) FRowConverter = &TColorManager::TranslateGray;
      break;
    case lyRGB:
    case lyRGBA:
      // Only the channel order decides between kept and swapped; alpha is told by the flags set
      // above. RGBA to BGR is thus swapped, with rfAlpha on the source alone.
      if (targetRGB) FRowConverter = &TColorManager::TranslateTriplesKept;
      else if (targetBGR) FRowConverter = &TColorManager::TranslateTriplesSwapped;
      break;
    case lyBGR:
    case lyBGRA:
      if (targetRGB) FRowConverter = &TColorManager::TranslateTriplesSwapped;
      else if (targetBGR) FRowConverter = &TColorManager::TranslateTriplesKept;
      break;
    default:
      // CMYK, L*a*b*, YCbCr and PhotoYCC sources have no converter: no reader here gives
      // them, and the first row reports that no method was found.
      break;
  }
  // Cleared even when no method was found, so the search is not due again until a setting changes.
  FDirty = false;
}

void TColorManager::SetChromaParameters(std::span<const float> weights, std::uint8_t stepH,
                                        std::uint8_t stepV) {
  // A short list replaces only the leading weights, an empty one keeps them all, and entries past
  // the third are ignored.
  for (std::size_t i = 0; i < weights.size() && i < FLumaWeights.size(); ++i)
    FLumaWeights[i] = weights[i];
  const auto valid = [](std::uint8_t step) { return step == 1 || step == 2 || step == 4; };
  if (!valid(stepH) || !valid(stepV)) throw EColorConversionError(GraphicStrings::SInvalidSubsampling);
  // Horizontal steps may equal or exceed vertical ones: 2 and 1 pass, 1 and 2 are refused.
  if (stepH < stepV) throw EColorConversionError(GraphicStrings::SVerticalSubsamplingError);
  FChromaStepH = stepH;
  FChromaStepV = stepV;
}

}  // namespace morvane
