// Kernels of the row converters: the component rules as types, one walk over the pixel
// mask, and the instantiations that a row picks from.

#include "RowKernels.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "GraphicColor.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MORVANE_VECTOR_KERNELS 1
#endif

namespace morvane::rowkernels {

namespace {

template <typename V>
inline V Load(const std::uint8_t* p) {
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
    dst += 8 * DstBytes;
  }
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
  constexpr std::size_t first = Swapped ? 2 * so : 0;
  constexpr std::size_t third = Swapped ? 0 : 2 * so;
  WalkPixels<SrcSamples * si, DstSamples * so>(
      src, dst, count, mask, [gamma](const std::uint8_t* s, std::uint8_t* d) {
        const Out c0 = ColourRule::Apply(Load<In>(s), gamma);
        const Out c1 = ColourRule::Apply(Load<In>(s + si), gamma);
        const Out c2 = ColourRule::Apply(Load<In>(s + 2 * si), gamma);
        Store<Out>(d + first, c0);
        Store<Out>(d + so, c1);
        Store<Out>(d + third, c2);
        if constexpr (CopyAlpha) Store<Out>(d + 3 * so, AlphaRule::Apply(Load<In>(s + 3 * si), gamma));
      });
}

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
        Store<Out>(d, Rule::Apply(Load<In>(s), nullptr));
      });
}

template <class Rule>
TGrayKernel PickGrayStep(bool sourceAlpha) {
  return sourceAlpha ? &GrayKernel<Rule, 2> : &GrayKernel<Rule, 1>;
}


#ifdef MORVANE_VECTOR_KERNELS
// Whole rows (mask 255) of 8- or 16-bit colour samples into 8-bit targets, sixteen pixels
// at a time with AVX-512 byte permutes: one permute puts every target byte in place, the
// 16 -> 8 reduction works on the two bytes of each word, the gamma table is four
// registers, and masked loads and stores keep every access inside the row.
#define MORVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool gVectorEnabled = true;

bool VectorKernelsUsable() {
  static const bool supported =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return supported && gVectorEnabled;
}

// Target byte j of a block of sixteen pixels: which loaded source byte it takes (for
// 16-bit samples the high and the low byte of its word), whether it is copied alpha,
// whether it is written at all.
template <bool Wide, bool SwapBytes, bool Swapped, unsigned SrcSamples, unsigned DstSamples,
          bool CopyAlpha>
struct DenseBlock {
  static constexpr unsigned kSourceBytes = 16 * SrcSamples * (Wide ? 2 : 1);
  static constexpr unsigned kTargetBytes = 16 * DstSamples;

  // part 0: the byte (8-bit samples) or the high byte of the word; part 1: the low byte.
  static constexpr std::array<std::uint8_t, 64> Index(unsigned part) {
    std::array<std::uint8_t, 64> index{};
    for (unsigned j = 0; j < kTargetBytes; ++j) {
      const unsigned pixel = j / DstSamples, slot = j % DstSamples;
      if (slot == 3 && !CopyAlpha) continue;
      const unsigned sample = slot == 3 ? 3 : (Swapped ? 2 - slot : slot);
      const unsigned word = pixel * SrcSamples + sample;
      // Big-endian words (rfSwapBytes) hold their high byte first.
      const unsigned high = SwapBytes ? 2 * word : 2 * word + 1;
      const unsigned low = SwapBytes ? 2 * word + 1 : 2 * word;
      index[j] = static_cast<std::uint8_t>(!Wide ? word : part == 0 ? high : low);
    }
    return index;
  }
  static constexpr std::uint64_t AlphaMask() {
    std::uint64_t m = 0;
    for (unsigned j = 0; j < kTargetBytes; ++j)
      if (CopyAlpha && j % DstSamples == 3) m |= std::uint64_t{1} << j;
    return m;
  }
  static constexpr std::uint64_t StoreMask() {
    std::uint64_t m = 0;
    for (unsigned j = 0; j < kTargetBytes; ++j)
      if (j % DstSamples != 3 || CopyAlpha) m |= std::uint64_t{1} << j;
    return m;
  }
};

// Three-byte pixels into three-byte pixels, 64 pixels (192 bytes) at a time: target
// register r takes its bytes from the 128 source bytes that start at 32 r, since every
// byte stays within its own pixel.
template <bool Swapped>
struct DenseTriple3x64 {
  static constexpr std::array<std::uint8_t, 64> Index(unsigned r) {
    std::array<std::uint8_t, 64> index{};
    for (unsigned i = 0; i < 64; ++i) {
      const unsigned j = 64 * r + i;
      const unsigned pixel = j / 3, slot = j % 3;
      const unsigned from = 3 * pixel + (Swapped ? 2 - slot : slot);
      index[i] = static_cast<std::uint8_t>(from - 32 * r);
    }
    return index;
  }
};

inline constexpr std::uint64_t FirstBytes(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

struct TGammaRegisters {
  __m512i t0, t1, t2, t3;
};

// Passes the bytes of v through the gamma table, except those of keep.
template <std::uint64_t Keep>
MORVANE_AVX512 inline __attribute__((always_inline)) __m512i LookUp(__m512i v,
                                                                      const TGammaRegisters& g) {
  const __m512i low = _mm512_permutex2var_epi8(g.t0, v, g.t1);   // entries 0..127
  const __m512i high = _mm512_permutex2var_epi8(g.t2, v, g.t3);  // entries 128..255
  const __m512i r = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
  if constexpr (Keep != 0) return _mm512_mask_blend_epi8(Keep, r, v);
  return r;
}

// One block of sixteen pixels whose source bytes the two load masks cover.
template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
MORVANE_AVX512 inline __attribute__((always_inline)) __m512i ConvertBlock(
    const std::uint8_t* src, __mmask64 lowLoad, __mmask64 highLoad, __m512i index,
    __m512i lowIndex, const TGammaRegisters& g) {
  using Block = DenseBlock<Wide, SwapBytes, Swapped, SrcSamples, DstSamples, CopyAlpha>;
  __m512i out;
  if constexpr (Wide) {
    // v div 257 for v = 256 h + l is h, less 1 when l < h.
    const __m512i a = _mm512_maskz_loadu_epi8(lowLoad, src);
    const __m512i b = _mm512_maskz_loadu_epi8(highLoad, src + 64);
    const __m512i high = _mm512_permutex2var_epi8(a, index, b);
    const __m512i low = _mm512_permutex2var_epi8(a, lowIndex, b);
    out = _mm512_mask_sub_epi8(high, _mm512_cmplt_epu8_mask(low, high), high,
                               _mm512_set1_epi8(1));
  } else {
    (void)highLoad;
    (void)lowIndex;
    out = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index,
                                        _mm512_maskz_loadu_epi8(lowLoad, src));
  }
  if constexpr (Gamma) out = LookUp<Block::AlphaMask()>(out, g);
  return out;
}

// Pixels to convert first so that the target reaches a 64-byte boundary (stores that
// straddle two cache lines cost twice); 3 x 43 = 1 modulo 64.
template <unsigned DstSamples>
inline std::uint32_t PixelsToAlign(const std::uint8_t* dst) {
  const auto misalignment = static_cast<unsigned>((64 - reinterpret_cast<std::uintptr_t>(dst) % 64) % 64);
  if constexpr (DstSamples == 3) return misalignment * 43 % 64;
  return misalignment % 4 == 0 ? misalignment / 4 : 0;
}

template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
MORVANE_AVX512 void DenseTriplesTo8(const std::uint8_t* src, std::uint8_t* dst,
                                    std::uint32_t count, const std::uint8_t* gamma) {
  using Block = DenseBlock<Wide, SwapBytes, Swapped, SrcSamples, DstSamples, CopyAlpha>;
  static constexpr std::array<std::uint8_t, 64> kIndex = Block::Index(0);
  static constexpr std::array<std::uint8_t, 64> kLowIndex = Block::Index(1);
  constexpr std::uint64_t storeMask = Block::StoreMask();
  constexpr unsigned sourceBlock = Block::kSourceBytes;
  constexpr unsigned targetBlock = Block::kTargetBytes;
  const __m512i index = _mm512_loadu_si512(kIndex.data());
  const __m512i lowIndex = _mm512_loadu_si512(kLowIndex.data());
  TGammaRegisters g{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                    _mm512_setzero_si512()};
  if constexpr (Gamma) {
    g.t0 = _mm512_loadu_si512(gamma);
    g.t1 = _mm512_loadu_si512(gamma + 64);
    g.t2 = _mm512_loadu_si512(gamma + 128);
    g.t3 = _mm512_loadu_si512(gamma + 192);
  }
  constexpr auto convert = ConvertBlock<Wide, SwapBytes, Gamma, Swapped, SrcSamples,
                                        DstSamples, CopyAlpha>;
  constexpr std::uint64_t lowFull = FirstBytes(sourceBlock);
  constexpr std::uint64_t highFull = FirstBytes(sourceBlock > 64 ? sourceBlock - 64 : 0);

  // Blocks of sixteen pixels, the last one partial.
  const auto blocks = [&](std::uint32_t pixels)
      __attribute__((always_inline, target("avx512f,avx512bw,avx512vbmi"))) {
    for (std::uint32_t n = pixels / 16; n > 0; --n) {
      _mm512_mask_storeu_epi8(dst, storeMask, convert(src, lowFull, highFull, index, lowIndex, g));
      src += sourceBlock;
      dst += targetBlock;
    }
    if (const unsigned rest = pixels % 16) {
      const unsigned sourceBytes = rest * sourceBlock / 16;
      const __m512i out = convert(src, FirstBytes(sourceBytes),
                                  FirstBytes(sourceBytes > 64 ? sourceBytes - 64 : 0), index,
                                  lowIndex, g);
      _mm512_mask_storeu_epi8(dst, storeMask & FirstBytes(rest * DstSamples), out);
      src += sourceBytes;
      dst += rest * DstSamples;
    }
  };

  constexpr bool superBlocks = !Wide && SrcSamples == 3 && DstSamples == 3;
  if constexpr (!Wide) {
    if (count >= 128) {
      const std::uint32_t head = PixelsToAlign<DstSamples>(dst);
      blocks(head);
      count -= head;
    }
  }
  if constexpr (superBlocks) {
    static constexpr std::array<std::uint8_t, 64> k0 = DenseTriple3x64<Swapped>::Index(0);
    static constexpr std::array<std::uint8_t, 64> k1 = DenseTriple3x64<Swapped>::Index(1);
    static constexpr std::array<std::uint8_t, 64> k2 = DenseTriple3x64<Swapped>::Index(2);
    const __m512i i0 = _mm512_loadu_si512(k0.data());
    const __m512i i1 = _mm512_loadu_si512(k1.data());
    const __m512i i2 = _mm512_loadu_si512(k2.data());
    for (std::uint32_t n = count / 64; n > 0; --n) {
      const __m512i s0 = _mm512_loadu_si512(src);
      const __m512i s32 = _mm512_loadu_si512(src + 32);
      const __m512i s64 = _mm512_loadu_si512(src + 64);
      const __m512i s96 = _mm512_loadu_si512(src + 96);
      const __m512i s128 = _mm512_loadu_si512(src + 128);
      __m512i o0 = _mm512_permutex2var_epi8(s0, i0, s64);
      __m512i o1 = _mm512_permutex2var_epi8(s32, i1, s96);
      __m512i o2 = _mm512_permutex2var_epi8(s64, i2, s128);
      if constexpr (Gamma) {
        o0 = LookUp<0>(o0, g);
        o1 = LookUp<0>(o1, g);
        o2 = LookUp<0>(o2, g);
      }
      _mm512_storeu_si512(dst, o0);
      _mm512_storeu_si512(dst + 64, o1);
      _mm512_storeu_si512(dst + 128, o2);
      src += 192;
      dst += 192;
    }
    count %= 64;
  }
  blocks(count);
}

// Whole rows through the vector kernel, other masks through the walk.
template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
void VectorTriplesKernel(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                         std::uint8_t mask, const std::uint8_t* gamma) {
  if (mask == 0xFF) {
    DenseTriplesTo8<Wide, SwapBytes, Gamma, Swapped, SrcSamples, DstSamples, CopyAlpha>(
        src, dst, count, gamma);
    return;
  }
  using Colour = std::conditional_t<Wide, ScaleRule<SwapBytes, Gamma>,
                                    std::conditional_t<Gamma, GammaByteRule, KeepByteRule>>;
  using Alpha = std::conditional_t<Wide, ScaleRule<SwapBytes, false>, KeepByteRule>;
  TriplesKernel<Colour, Alpha, Swapped, SrcSamples, DstSamples, CopyAlpha>(src, dst, count,
                                                                          mask, gamma);
}

template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped>
TTriplesKernel PickVectorAlpha(bool sourceAlpha, bool targetAlpha) {
  if (sourceAlpha && targetAlpha)
    return &VectorTriplesKernel<Wide, SwapBytes, Gamma, Swapped, 4, 4, true>;
  if (sourceAlpha) return &VectorTriplesKernel<Wide, SwapBytes, Gamma, Swapped, 4, 3, false>;
  if (targetAlpha) return &VectorTriplesKernel<Wide, SwapBytes, Gamma, Swapped, 3, 4, false>;
  return &VectorTriplesKernel<Wide, SwapBytes, Gamma, Swapped, 3, 3, false>;
}

template <bool Wide, bool SwapBytes, bool Gamma>
TTriplesKernel PickVectorOrder(bool swapped, bool sourceAlpha, bool targetAlpha) {
  return swapped ? PickVectorAlpha<Wide, SwapBytes, Gamma, true>(sourceAlpha, targetAlpha)
                 : PickVectorAlpha<Wide, SwapBytes, Gamma, false>(sourceAlpha, targetAlpha);
}

// The vector kernel for 8- or 16-bit sources into 8-bit targets, when the processor has it.
TTriplesKernel VectorTriplesKernelFor(unsigned s, unsigned t, bool gamma, bool swapBytes,
                                      bool swapped, bool sourceAlpha, bool targetAlpha) {
  if (t != 8 || !VectorKernelsUsable()) return nullptr;
  if (s == 8)
    return gamma ? PickVectorOrder<false, false, true>(swapped, sourceAlpha, targetAlpha)
                 : PickVectorOrder<false, false, false>(swapped, sourceAlpha, targetAlpha);
  if (swapBytes)
    return gamma ? PickVectorOrder<true, true, true>(swapped, sourceAlpha, targetAlpha)
                 : PickVectorOrder<true, true, false>(swapped, sourceAlpha, targetAlpha);
  return gamma ? PickVectorOrder<true, false, true>(swapped, sourceAlpha, targetAlpha)
               : PickVectorOrder<true, false, false>(swapped, sourceAlpha, targetAlpha);
}
#endif  // MORVANE_VECTOR_KERNELS

}  // namespace

void SetVectorKernelsEnabled(bool enabled) {
#ifdef MORVANE_VECTOR_KERNELS
  gVectorEnabled = enabled;
#else
  (void)enabled;
#endif
}

TTriplesKernel TriplesKernelFor(unsigned s, unsigned t, bool gamma, bool swapBytes,
                                bool swapped, bool sourceAlpha, bool targetAlpha) {
#ifdef MORVANE_VECTOR_KERNELS
  if (const TTriplesKernel k =
          VectorTriplesKernelFor(s, t, gamma, swapBytes, swapped, sourceAlpha, targetAlpha))
    return k;
#endif
  const auto pick = [&](auto colour, auto alpha) {
    return PickOrder<decltype(colour), decltype(alpha)>(swapped, sourceAlpha, targetAlpha);
  };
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

TGrayKernel GrayKernelFor(unsigned s, unsigned t, bool swapBytes, bool sourceAlpha) {
  if (s == 8 && t == 8) return PickGrayStep<KeepByteRule>(sourceAlpha);
  if (s == 8) return PickGrayStep<WidenRule<KeepByteRule, false>>(sourceAlpha);  // no swap
  if (t == 8)
    return swapBytes ? PickGrayStep<ScaleRule<true, false>>(sourceAlpha)
                     : PickGrayStep<ScaleRule<false, false>>(sourceAlpha);
  return swapBytes ? PickGrayStep<WordRule<true>>(sourceAlpha) : PickGrayStep<WordRule<false>>(sourceAlpha);
}

}  // namespace morvane::rowkernels
