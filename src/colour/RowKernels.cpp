// Kernels of the row converters: the component rules as types, one walk over the pixel
// mask, and the instantiations that a row picks from.

#include "RowKernels.h"

#include <cstring>

#include "GraphicColor.h"

namespace morvane::rowkernels {

namespace {

// Converts one row of pixels between 8- and 16-bit samples, for colour triples with optional alpha
// and for gray. The two selectors at the end turn the run-time flags of a row into a function
// pointer to one template instantiation, so depth, byte order and gamma are not tested again for
// each pixel. An instantiation joins a component rule, which maps one sample, with the shared mask
// walk, which decides where each source pixel lands. For colour rows a vector kernel is preferred
// when there is one.
template <typename V>
inline V Load(const std::uint8_t* p) {
  // Copying the bytes lets a 16-bit sample start at an odd address, where reading through a cast
  // pointer would be undefined.
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
inline void Store(std::uint8_t* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t Swap(std::uint16_t v) { return TColorManager::SwapWord(v); }

// Component rules. In is the source sample, Out the target sample.
struct KeepByteRule {
  using In = std::uint8_t;
  using Out = std::uint8_t;
  static Out Apply(In v, const std::uint8_t*) { return v; }
};

struct GammaByteRule {
  using In = std::uint8_t;
  using Out = std::uint8_t;
  static Out Apply(In v, const std::uint8_t* gamma) { return gamma[v]; }
};

// An 8-bit rule, then x 257 (WordMulDiv(v, 65535, 255)), then the swap rule of the source.
template <class ByteRule, bool SwapBytes>
struct WidenRule {
  using In = std::uint8_t;
  using Out = std::uint16_t;
  static Out Apply(In v, const std::uint8_t* gamma) {
    // Gamma comes before widening because the table is indexed by the 8-bit sample. Multiplying by
    // 257 repeats the byte: 0x12 becomes 0x1212, and 255 becomes 65535, so the result always fits.
    const auto w = static_cast<std::uint16_t>(ByteRule::Apply(v, gamma) * 257u);
    return SwapBytes ? Swap(w) : w;
  }
};

// ScaleWord, SwapScaleWord, ScaleWordGamma and SwapScaleWordGamma: the truncated quotient
// (v x 255) div 65535, which equals v div 257.
template <bool SwapBytes, bool Gamma>
struct ScaleRule {
  using In = std::uint16_t;
  using Out = std::uint8_t;
  static Out Apply(In v, const std::uint8_t* gamma) {
    // The swap must come first, since the division needs the word's numeric value. The quotient is
    // at most 65535 / 257 = 255, so it can index a 256-entry table; 256 gives 0 and 257 gives 1.
    const auto b = static_cast<std::uint8_t>((SwapBytes ? Swap(v) : v) / 257u);
    return Gamma ? gamma[b] : b;
  }
};

// KeepWord and SwapWord.
template <bool SwapBytes>
struct WordRule {
  using In = std::uint16_t;
  using Out = std::uint16_t;
  static Out Apply(In v, const std::uint8_t*) { return SwapBytes ? Swap(v) : v; }
};

// Walks Count target positions. Position x is selected when bit (7 - x mod 8) of the
// mask is set; a selected position takes the next source pixel, every position advances
// the target. With a partial mask the selected offsets of a group of eight are listed
// once, so the walk does not test bits within whole groups.
template <std::size_t SrcBytes, std::size_t DstBytes, class Convert>
inline void WalkPixels(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                       std::uint8_t mask, Convert convert) {
  if (mask == 0xFF) {
    for (std::uint32_t x = 0; x < count; ++x) {
      convert(src, dst);
      src += SrcBytes;
      dst += DstBytes;
    }
    return;
  }
  // Only the first `selected` entries are filled. Mask 0xA0 with 3-byte target pixels gives
  // offsets 0 and 6. A zero mask selects nothing, so neither row is read or written.
  std::size_t offsets[8];
  unsigned selected = 0;
  for (unsigned b = 0; b < 8; ++b)
    if (mask & (0x80u >> b)) offsets[selected++] = b * DstBytes;
  const std::uint32_t groups = count / 8;
  for (std::uint32_t g = 0; g < groups; ++g) {
    for (unsigned j = 0; j < selected; ++j) {
      convert(src, dst + offsets[j]);
      src += SrcBytes;
    }
    // The target skips all eight positions, while the source has moved only by the selected
    // pixels, because it holds those pixels packed together.
    dst += 8 * DstBytes;
  }
  // The tail starts at a multiple of eight, so x & 7 begins again at the top mask bit. With count
  // 11 it covers positions 8 to 10 and tests 0x80, 0x40 and 0x20.
  for (std::uint32_t x = groups * 8; x < count; ++x) {
    if (mask & (0x80u >> (x & 7))) {
      convert(src, dst);
      src += SrcBytes;
    }
    dst += DstBytes;
  }
}

template <class ColourRule, class AlphaRule, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
void TriplesKernel(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                   std::uint8_t mask, const std::uint8_t* gamma) {
  using In = typename ColourRule::In;
  using Out = typename ColourRule::Out;
  constexpr std::size_t si = sizeof(In);
  constexpr std::size_t so = sizeof(Out);
  // Byte offsets of the first and third source samples within the target pixel. Swapped 16-bit
  // samples put the first at 4 and the third at 0; the middle one never moves.
  constexpr std::size_t first = Swapped ? 2 * so : 0;
  constexpr std::size_t third = Swapped ? 0 : 2 * so;
  WalkPixels<SrcSamples * si, DstSamples * so>(
      src, dst, count, mask, [gamma](const std::uint8_t* s, std::uint8_t* d) {
        // All three colour samples are read before any is stored, so swapping within the same
        // pixel would not overwrite a sample still needed.
        const Out c0 = ColourRule::Apply(Load<In>(s), gamma);
        const Out c1 = ColourRule::Apply(Load<In>(s + si), gamma);
        const Out c2 = ColourRule::Apply(Load<In>(s + 2 * si), gamma);
        Store<Out>(d + first, c0);
        Store<Out>(d + so, c1);
        Store<Out>(d + third, c2);
        if constexpr (CopyAlpha) Store<Out>(d + 3 * so, AlphaRule::Apply(Load<In>(s + 3 * si), gamma));
      });
}

// Alpha is copied only when both sides have it. A source alpha alone just widens the source step
// to four samples; a target alpha alone is stepped over and keeps its old value.
template <class ColourRule, class AlphaRule, bool Swapped>
TTriplesKernel PickAlpha(bool sourceAlpha, bool targetAlpha) {
  if (sourceAlpha && targetAlpha) return &TriplesKernel<ColourRule, AlphaRule, Swapped, 4, 4, true>;
  if (sourceAlpha) return &TriplesKernel<ColourRule, AlphaRule, Swapped, 4, 3, false>;
  if (targetAlpha) return &TriplesKernel<ColourRule, AlphaRule, Swapped, 3, 4, false>;
  return &TriplesKernel<ColourRule, AlphaRule, Swapped, 3, 3, false>;
}

template <class ColourRule, class AlphaRule>
TTriplesKernel PickOrder(bool swapped, bool sourceAlpha, bool targetAlpha) {
  return swapped ? PickAlpha<ColourRule, AlphaRule, true>(sourceAlpha, targetAlpha)
                 : PickAlpha<ColourRule, AlphaRule, false>(sourceAlpha, targetAlpha);
}

template <class Rule, unsigned SrcSamples>
void GrayKernel(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                std::uint8_t mask) {
  using In = typename Rule::In;
  using Out = typename Rule::Out;
  WalkPixels<SrcSamples * sizeof(In), sizeof(Out)>(
      src, dst, count, mask, [](const std::uint8_t* s, std::uint8_t* d) {
        // The rule gets a null gamma table, so only rules that never read the table may be used
        // here.
        Store<Out>(d, Rule::Apply(Load<In>(s), nullptr));
      });
}

template <class Rule>
TGrayKernel PickGrayStep(bool sourceAlpha) {
  // With alpha the source step is two samples and the second is skipped, as the gray target has
  // one sample per position.
  return sourceAlpha ? &GrayKernel<Rule, 2> : &GrayKernel<Rule, 1>;
}



}  // namespace

TTriplesKernel TriplesKernelFor(unsigned s, unsigned t, bool gamma, bool swapBytes,
                                bool swapped, bool sourceAlpha, bool targetAlpha) {
  if (const TTriplesKernel k =
          VectorTriplesKernelFor(s, t, gamma, swapBytes, swapped, sourceAlpha, targetAlpha))
    return k;
  // The arguments are empty objects that serve only to carry their types; no rule object is used
  // when a row is converted.
  const auto pick = [&](auto colour, auto alpha) {
    return PickOrder<decltype(colour), decltype(alpha)>(swapped, sourceAlpha, targetAlpha);
  };
  // Equal 8-bit depths have no byte order, so swapBytes plays no part here.
  if (s == 8 && t == 8)
    return gamma ? pick(GammaByteRule{}, KeepByteRule{}) : pick(KeepByteRule{}, KeepByteRule{});
  if (s == 8) {  // 8 -> 16
    if (swapBytes)
      return gamma ? pick(WidenRule<GammaByteRule, true>{}, WidenRule<KeepByteRule, true>{})
                   : pick(WidenRule<KeepByteRule, true>{}, WidenRule<KeepByteRule, true>{});
    return gamma ? pick(WidenRule<GammaByteRule, false>{}, WidenRule<KeepByteRule, false>{})
                 : pick(WidenRule<KeepByteRule, false>{}, WidenRule<KeepByteRule, false>{});
  }
  if (t == 8) {  // 16 -> 8; alpha never passes the gamma table
    if (swapBytes)
      return gamma ? pick(ScaleRule<true, true>{}, ScaleRule<true, false>{})
                   : pick(ScaleRule<true, false>{}, ScaleRule<true, false>{});
    return gamma ? pick(ScaleRule<false, true>{}, ScaleRule<false, false>{})
                 : pick(ScaleRule<false, false>{}, ScaleRule<false, false>{});
  }
  // 16 -> 16: no gamma
  return swapBytes ? pick(WordRule<true>{}, WordRule<true>{}) : pick(WordRule<false>{}, WordRule<false>{});
}

// Any depth other than 8 is handled as 16, so callers must pass only those two values.
TGrayKernel GrayKernelFor(unsigned s, unsigned t, bool swapBytes, bool sourceAlpha) {
  if (s == 8 && t == 8) return PickGrayStep<KeepByteRule>(sourceAlpha);
  if (s == 8) return PickGrayStep<WidenRule<KeepByteRule, false>>(sourceAlpha);  // no swap
  if (t == 8)
    return swapBytes ? PickGrayStep<ScaleRule<true, false>>(sourceAlpha)
                     : PickGrayStep<ScaleRule<false, false>>(sourceAlpha);
  return swapBytes ? PickGrayStep<WordRule<true>>(sourceAlpha) : PickGrayStep<WordRule<false>>(sourceAlpha);
}

}  // namespace morvane::rowkernels
