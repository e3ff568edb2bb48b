#pragma once
// The colour manager: turns rows of pixel samples as a picture file stores them into
// scan lines of the picture bitmap, and builds the gamma table and the palettes that
// indexed and gray bitmaps need.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Graphics.h"

namespace morvane {

// Raised by the colour manager; the message is the exception's text.
class EColorConversionError : public Exception { using Exception::Exception; };

// Colour scheme of a row. The values are fixed: the image properties of the readers
// keep them too.
enum TColorLayout : std::uint8_t {
  lyUnknown = 0,   // no samples
  lyIndexed = 1,   // one palette index
  lyGray = 2,      // gray
  lyGrayAlpha = 3, // gray, alpha
  lyRGB = 4,       // red, green, blue
  lyRGBA = 5,      // red, green, blue, alpha
  lyBGR = 6,       // blue, green, red (the bitmap's 24-bit scan lines)
  lyBGRA = 7,      // blue, green, red, alpha (the bitmap's 32-bit scan lines)
  lyUnserved = 8,  // a scheme that no converter serves
  lyCMYK = 9,
  lyLab = 10,
  lyYCbCr = 11,
  lyPhotoYCC = 12
};

// One flag of a row side. The value of each member is its bit in the stored set.
enum TRowFlag : std::uint8_t {
  rfAlpha = 1,        // both sides: the layout carries alpha (set by ChooseConverter)
  rfGamma = 2,        // target: colour samples and palette entries pass the gamma table
  rfSwapBytes = 4,    // source: exchange the two bytes of every 16-bit sample first
  rfLabScaledL = 8,   // source: L* stored in 0..255 (L*a*b* sources only)
  rfLabBiasedAB = 16  // source: a* and b* stored with an offset of 128 (L*a*b* only)
};

// A set of TRowFlag, stored in one byte.
class TRowFlags {
public:
  constexpr TRowFlags() = default;
  constexpr TRowFlags(TRowFlag flag) : FBits(flag) {}  // NOLINT: a flag is a one-member set
  constexpr TRowFlags(std::initializer_list<TRowFlag> flags) {
    for (TRowFlag f : flags) FBits = static_cast<std::uint8_t>(FBits | f);
  }
  static constexpr TRowFlags FromBits(std::uint8_t bits) {
    TRowFlags r;
    r.FBits = bits;
    return r;
  }

  constexpr std::uint8_t Bits() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool Contains(TRowFlag flag) const { return (FBits & flag) != 0; }
  constexpr TRowFlags& Include(TRowFlag flag) {
    FBits = static_cast<std::uint8_t>(FBits | flag);
    return *this;
  }
  constexpr TRowFlags& Exclude(TRowFlag flag) {
    FBits = static_cast<std::uint8_t>(FBits & ~flag);
    return *this;
  }

  // Union, difference and intersection of sets.
  friend constexpr TRowFlags operator+(TRowFlags a, TRowFlags b) {
    return FromBits(static_cast<std::uint8_t>(a.FBits | b.FBits));
  }
  friend constexpr TRowFlags operator-(TRowFlags a, TRowFlags b) {
    return FromBits(static_cast<std::uint8_t>(a.FBits & ~b.FBits));
  }
  friend constexpr TRowFlags operator*(TRowFlags a, TRowFlags b) {
    return FromBits(static_cast<std::uint8_t>(a.FBits & b.FBits));
  }
  friend constexpr TRowFlags operator|(TRowFlags a, TRowFlags b) { return a + b; }
  constexpr TRowFlags& operator+=(TRowFlags other) { return *this = *this + other; }
  constexpr TRowFlags& operator-=(TRowFlags other) { return *this = *this - other; }
  constexpr TRowFlags& operator|=(TRowFlags other) { return *this = *this + other; }
  friend constexpr bool operator==(TRowFlags, TRowFlags) = default;

private:
  std::uint8_t FBits = 0;
};

constexpr TRowFlags operator|(TRowFlag a, TRowFlag b) { return TRowFlags(a) + TRowFlags(b); }

// Layout of the colour data given to BuildColorPalette. The values are fixed.
enum TPaletteLayout : std::uint8_t {
  plInterleaved8x3 = 0,   // one block, three bytes per colour
  plInterleaved8x4 = 1,   // one block, four bytes per colour, the fourth skipped
  plPlanar8x3 = 2,        // three blocks of bytes: red, green, blue
  plPlanar8x4 = 3,        // as plPlanar8x3; a fourth block is not read
  plInterleaved16x3 = 4,  // one block, three 16-bit words per colour
  plInterleaved16x4 = 5,  // one block, four 16-bit words per colour, the fourth skipped
  plPlanar16x3 = 6,       // three blocks of 16-bit words: red, green, blue
  plPlanar16x4 = 7        // as plPlanar16x3; a fourth block is not read
};

// (a * b) div c on unsigned 16-bit values, the product taken in 32 bits and the
// quotient truncated. Callers keep c above 0 and the quotient within 16 bits; should
// either fail, the result is 65535 rather than a division fault.
constexpr std::uint16_t WordMulDiv(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  if (c == 0) return 0xFFFF;
  const std::uint32_t q = (std::uint32_t{a} * b) / c;
  return q > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(q);
}

// The source rows of one call: one pointer when the samples of a pixel lie together
// (interleaved), otherwise one pointer per plane (first, second, third sample of the
// layout, then alpha when the source carries alpha).
using TRowSources = std::span<const void* const>;

class TColorManager;

// A row converter of the manager: Sources, Target (first byte of the target row),
// Count (target pixel positions to walk) and Mask (pixel selection; 255 takes all).
using TRowConverter = void (TColorManager::*)(TRowSources sources, void* target,
                                              std::uint32_t count, std::uint8_t mask);

class TColorManager {
public:
  TColorManager();

  // Colour schemes of the two sides. Any value is accepted.
  TColorLayout SourceLayout() const { return FSourceLayout; }
  void SetSourceLayout(TColorLayout value);
  TColorLayout TargetLayout() const { return FTargetLayout; }
  void SetTargetLayout(TColorLayout value);

  // Bits per sample, 1 to 16; other values raise EColorConversionError.
  std::uint8_t SourceSampleBits() const { return FSourceSampleBits; }
  void SetSourceSampleBits(std::uint8_t value);
  std::uint8_t TargetSampleBits() const { return FTargetSampleBits; }
  void SetTargetSampleBits(std::uint8_t value);

  // Samples per pixel, 1 to 4; other values raise EColorConversionError.
  std::uint8_t SourceSampleCount() const { return FSourceSampleCount; }
  void SetSourceSampleCount(std::uint8_t value);
  std::uint8_t TargetSampleCount() const { return FTargetSampleCount; }
  void SetTargetSampleCount(std::uint8_t value);

  // Plain stored values: writing them neither validates nor marks the settings changed.
  // The converters read them at the start of every row.
  TRowFlags SourceFlags() const { return FSourceFlags; }
  void SetSourceFlags(TRowFlags value) { FSourceFlags = value; }
  TRowFlags TargetFlags() const { return FTargetFlags; }
  void SetTargetFlags(TRowFlags value) { FTargetFlags = value; }

  // Bitmap pixel format that suits a side's sample count and depth.
  TPixelFormat SourceBitmapFormat() const { return BitmapFormatOf(0); }
  TPixelFormat TargetBitmapFormat() const { return BitmapFormatOf(1); }
  // side 0 is the source, any other value the target.
  TPixelFormat BitmapFormatOf(std::uint8_t side) const;

  // Converts one row, choosing the converter first when the settings changed.
  void ConvertPixelRow(TRowSources sources, void* target, std::uint32_t count,
                       std::uint8_t mask) {
    if (FDirty) ChooseConverter();
    if (FRowConverter == nullptr) RaiseNoConverter();
    (this->*FRowConverter)(sources, target, count, mask);
  }
  // The same with one interleaved source row.
  void ConvertPixelRow(const void* source, void* target, std::uint32_t count,
                       std::uint8_t mask) {
    const void* const sources[1] = {source};
    ConvertPixelRow(TRowSources(sources), target, count, mask);
  }

  // Picks the row converter for the current settings and clears the dirty state. Raises
  // when exactly one side is indexed; finding no converter leaves RowConverter empty.
  void ChooseConverter();

  // Stores the picture's and the display's gamma (values not above 0 give 1.0 and 2.2)
  // and rebuilds the gamma table for the current sample depths.
  void SetupGamma(float imageGamma, float screenGamma);

  // Palette from ColorCount colours (at most 256) of the given layout, adapted to the
  // index values that TranslateIndexed writes for the current depths.
  TPalette BuildColorPalette(TRowSources data, TPaletteLayout layout,
                             std::uint32_t colorCount, bool orderFlag);
  TPalette BuildColorPalette(const void* data, TPaletteLayout layout,
                             std::uint32_t colorCount, bool orderFlag);
  // Even gray ramp for the target depth; inverted puts the brightest entry first.
  TPalette BuildGrayPalette(bool inverted);

  // Luma weights (the first one, two or three replace those in order) and chroma
  // subsampling factors (each 1, 2 or 4, horizontal not below vertical). The weights are
  // stored before the factors are checked.
  void SetChromaParameters(std::span<const float> weights, std::uint8_t stepH,
                           std::uint8_t stepV);

  float ImageGamma() const { return FImageGamma; }
  float ScreenGamma() const { return FScreenGamma; }
  const std::array<std::uint8_t, 256>& GammaTable() const { return FGammaTable; }
  const std::array<float, 3>& LumaWeights() const { return FLumaWeights; }
  std::uint8_t ChromaStepH() const { return FChromaStepH; }
  std::uint8_t ChromaStepV() const { return FChromaStepV; }
  // Whether the settings changed since the last converter choice.
  bool Dirty() const { return FDirty; }
  // The converter chosen for the current settings; empty when none serves them.
  TRowConverter RowConverter() const { return FRowConverter; }

  // Row converters (see TRowConverter). A converter without a branch for the current
  // depths returns without writing.
  // Palette indexes and gray values of 1, 2, 4 or 8 bits, scaled to the target range.
  void TranslateIndexed(TRowSources sources, void* target, std::uint32_t count,
                        std::uint8_t mask);
  // Gray, or gray followed by alpha (skipped), at 8 or 16 bits.
  void TranslateGray(TRowSources sources, void* target, std::uint32_t count,
                     std::uint8_t mask);
  // Three colour samples (and alpha) at 8 or 16 bits, written in their order ...
  void TranslateTriplesKept(TRowSources sources, void* target, std::uint32_t count,
                            std::uint8_t mask);
  // ... or with the first and third exchanged (RGB to BGR and back).
  void TranslateTriplesSwapped(TRowSources sources, void* target, std::uint32_t count,
                               std::uint8_t mask);

  // Component rules: how one sample changes on the way.
  static std::uint8_t KeepByte(std::uint8_t v) { return v; }
  static std::uint16_t KeepWord(std::uint16_t v) { return v; }
  static std::uint16_t SwapWord(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | ((v & 0xFF) << 8));
  }
  static std::uint8_t ScaleWord(std::uint16_t v) {
    return static_cast<std::uint8_t>(WordMulDiv(v, 255, 65535));
  }
  static std::uint8_t SwapScaleWord(std::uint16_t v) { return ScaleWord(SwapWord(v)); }
  std::uint8_t GammaByte(std::uint8_t v) const { return FGammaTable[v]; }
  std::uint8_t ScaleWordGamma(std::uint16_t v) const { return FGammaTable[ScaleWord(v)]; }
  std::uint8_t SwapScaleWordGamma(std::uint16_t v) const {
    return ScaleWordGamma(SwapWord(v));
  }

private:
  [[noreturn]] static void RaiseNoConverter();
  void TranslateTriples(TRowSources sources, void* target, std::uint32_t count,
                        std::uint8_t mask, bool swapped);
  void UpdateIndexTables(unsigned s, unsigned t);

  bool FDirty = false;
  std::uint8_t FSourceSampleBits = 0;
  std::uint8_t FTargetSampleBits = 0;
  std::uint8_t FSourceSampleCount = 0;
  std::uint8_t FTargetSampleCount = 0;
  float FImageGamma = 0.0f;
  float FScreenGamma = 0.0f;
  std::array<std::uint8_t, 256> FGammaTable{};
  std::array<float, 3> FLumaWeights{};
  std::uint8_t FChromaStepH = 0;
  std::uint8_t FChromaStepV = 0;
  TColorLayout FSourceLayout = lyUnknown;
  TColorLayout FTargetLayout = lyUnknown;
  TRowConverter FRowConverter = nullptr;
  TRowFlags FSourceFlags;
  TRowFlags FTargetFlags;

  // Index scaling of TranslateIndexed for the depths it was made for, so that a run of
  // rows builds it once: source value to target value, and for widening depths one whole
  // source byte to its run of target bytes (first target byte in the lowest byte).
  std::array<std::uint8_t, 256> FIndexScale{};
  std::array<std::uint64_t, 256> FIndexWiden{};
  std::uint8_t FIndexTablesS = 0;
  std::uint8_t FIndexTablesT = 0;
};

}  // namespace morvane
