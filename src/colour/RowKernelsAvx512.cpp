// Vector kernels of the row converters for processors with AVX-512 byte permutes (VBMI,
// VBMI2). They are picked per row, only when the processor has them, and give the same
// bytes as the plain kernels; masked loads and stores keep every access inside the row.
//
// Colour rows into 8-bit targets go sixteen pixels at a time: one permute puts every
// target byte in place, the 16 -> 8 reduction works on the two bytes of each word, the
// gamma table lives in four registers, and an interlace pass expands the selected source
// pixels into their positions before the same conversion.

#include "RowKernels.h"

#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_VECTOR_KERNELS 1
#include <immintrin.h>
#endif

namespace morvane::rowkernels {

#ifdef MORVANE_VECTOR_KERNELS

namespace {

#define MORVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))
#define MORVANE_AVX512_LAMBDA \
  __attribute__((always_inline, target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))
#define MORVANE_AVX512_INLINE MORVANE_AVX512_LAMBDA inline

bool gVectorEnabled = true;

bool VectorKernelsUsable() {
  static const bool supported = __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi") &&
                                __builtin_cpu_supports("avx512vbmi2");
  return supported && gVectorEnabled;
}

constexpr std::uint64_t FirstBytes(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Target byte j of a block of sixteen pixels: which loaded source byte it takes (for
// 16-bit samples the high and the low byte of its word), whether it is copied alpha,
// whether it is written at all.
template <bool Wide, bool SwapBytes, bool Swapped, unsigned SrcSamples, unsigned DstSamples,
          bool CopyAlpha>
struct DenseBlock {
  static constexpr unsigned kSourcePixelBytes = SrcSamples * (Wide ? 2 : 1);
  static constexpr unsigned kSourceBytes = 16 * kSourcePixelBytes;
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
constexpr std::array<std::uint8_t, 64> Triple3x64Index(unsigned r) {
  std::array<std::uint8_t, 64> index{};
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned j = 64 * r + i;
    const unsigned pixel = j / 3, slot = j % 3;
    const unsigned from = 3 * pixel + (Swapped ? 2 - slot : slot);
    index[i] = static_cast<std::uint8_t>(from - 32 * r);
  }
  return index;
}

struct TGammaRegisters {
  __m512i t0, t1, t2, t3;
};

// Passes the bytes of v through the gamma table, except those of Keep.
template <std::uint64_t Keep>
MORVANE_AVX512_INLINE __m512i LookUp(__m512i v, const TGammaRegisters& g) {
  const __m512i low = _mm512_permutex2var_epi8(g.t0, v, g.t1);   // entries 0..127
  const __m512i high = _mm512_permutex2var_epi8(g.t2, v, g.t3);  // entries 128..255
  const __m512i r = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
  if constexpr (Keep != 0) return _mm512_mask_blend_epi8(Keep, r, v);
  return r;
}

// (The maskz forms of some intrinsics below, with every lane selected, avoid a false
// "uninitialized" warning of this compiler's headers for the plain forms.)

// Everything a colour kernel keeps in registers for a row.
template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
struct TTriplesRow {
  using Block = DenseBlock<Wide, SwapBytes, Swapped, SrcSamples, DstSamples, CopyAlpha>;
  static constexpr std::array<std::uint8_t, 64> kIndex = Block::Index(0);
  static constexpr std::array<std::uint8_t, 64> kLowIndex = Block::Index(1);

  __m512i index, lowIndex;
  TGammaRegisters g;

  MORVANE_AVX512_INLINE explicit TTriplesRow(const std::uint8_t* gamma)
      : index(_mm512_loadu_si512(kIndex.data())),
        lowIndex(_mm512_loadu_si512(kLowIndex.data())),
        g{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
          _mm512_setzero_si512()} {
    if constexpr (Gamma) {
      g.t0 = _mm512_loadu_si512(gamma);
      g.t1 = _mm512_loadu_si512(gamma + 64);
      g.t2 = _mm512_loadu_si512(gamma + 128);
      g.t3 = _mm512_loadu_si512(gamma + 192);
    }
  }

  // One block of sixteen source pixels, laid out as stored (a: bytes 0..63, b: 64..127),
  // into sixteen target pixels.
  MORVANE_AVX512_INLINE __m512i Convert(__m512i a, __m512i b) const {
    __m512i out;
    if constexpr (Wide) {
      // v div 257 for v = 256 h + l is h, less 1 when l < h.
      const __m512i high = _mm512_permutex2var_epi8(a, index, b);
      const __m512i low = _mm512_permutex2var_epi8(a, lowIndex, b);
      out = _mm512_mask_sub_epi8(high, _mm512_cmplt_epu8_mask(low, high), high,
                                 _mm512_set1_epi8(1));
    } else {
      (void)b;
      out = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, a);
    }
    if constexpr (Gamma) out = LookUp<Block::AlphaMask()>(out, g);
    return out;
  }
};

// Pixels to convert first so that the target reaches a 64-byte boundary (stores that
// straddle two cache lines cost twice); 3 x 43 = 1 modulo 64.
template <unsigned DstSamples>
std::uint32_t PixelsToAlign(const std::uint8_t* dst) {
  const auto misalignment =
      static_cast<unsigned>((64 - reinterpret_cast<std::uintptr_t>(dst) % 64) % 64);
  if constexpr (DstSamples == 3) return misalignment * 43 % 64;
  return misalignment % 4 == 0 ? misalignment / 4 : 0;
}

template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
MORVANE_AVX512 void DenseTriplesTo8(const std::uint8_t* src, std::uint8_t* dst,
                                    std::uint32_t count, const std::uint8_t* gamma) {
  using Row = TTriplesRow<Wide, SwapBytes, Gamma, Swapped, SrcSamples, DstSamples, CopyAlpha>;
  using Block = typename Row::Block;
  constexpr unsigned sourceBlock = Block::kSourceBytes;
  const Row row(gamma);

  // Blocks of sixteen pixels, the last one partial.
  const auto blocks = [&](std::uint32_t pixels) MORVANE_AVX512_LAMBDA {
    for (std::uint32_t n = pixels / 16; n > 0; --n) {
      const __m512i a = _mm512_maskz_loadu_epi8(FirstBytes(sourceBlock), src);
      const __m512i b = Wide ? _mm512_maskz_loadu_epi8(FirstBytes(sourceBlock - 64), src + 64)
                             : _mm512_setzero_si512();
      _mm512_mask_storeu_epi8(dst, Block::StoreMask(), row.Convert(a, b));
      src += sourceBlock;
      dst += Block::kTargetBytes;
    }
    if (const unsigned rest = pixels % 16) {
      const unsigned sourceBytes = rest * Block::kSourcePixelBytes;
      const __m512i a = _mm512_maskz_loadu_epi8(FirstBytes(sourceBytes), src);
      const __m512i b = sourceBytes > 64
                            ? _mm512_maskz_loadu_epi8(FirstBytes(sourceBytes - 64), src + 64)
                            : _mm512_setzero_si512();
      _mm512_mask_storeu_epi8(dst, Block::StoreMask() & FirstBytes(rest * DstSamples),
                              row.Convert(a, b));
      src += sourceBytes;
      dst += rest * DstSamples;
    }
  };

  if constexpr (!Wide) {
    if (count >= 128) {
      const std::uint32_t head = PixelsToAlign<DstSamples>(dst);
      blocks(head);
      count -= head;
    }
  }
  if constexpr (!Wide && SrcSamples == 3 && DstSamples == 3) {
    static constexpr std::array<std::uint8_t, 64> k0 = Triple3x64Index<Swapped>(0);
    static constexpr std::array<std::uint8_t, 64> k1 = Triple3x64Index<Swapped>(1);
    static constexpr std::array<std::uint8_t, 64> k2 = Triple3x64Index<Swapped>(2);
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
        o0 = LookUp<0>(o0, row.g);
        o1 = LookUp<0>(o1, row.g);
        o2 = LookUp<0>(o2, row.g);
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

// An interlace pass: in every block of sixteen positions the selected source pixels are
// expanded into their places in the stored layout, converted as a whole block, and only
// the selected target pixels are stored.
template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
MORVANE_AVX512 void MaskedTriplesTo8(const std::uint8_t* src, std::uint8_t* dst,
                                     std::uint32_t count, std::uint8_t mask,
                                     const std::uint8_t* gamma) {
  using Row = TTriplesRow<Wide, SwapBytes, Gamma, Swapped, SrcSamples, DstSamples, CopyAlpha>;
  using Block = typename Row::Block;
  constexpr unsigned pixelBytes = Block::kSourcePixelBytes;
  const Row row(gamma);

  // Source bytes (two halves) and target bytes of the selected pixels of one block.
  std::uint64_t sourceLow = 0, sourceHigh = 0, target = 0;
  for (unsigned p = 0; p < 16; ++p) {
    if (!(mask & (0x80u >> (p % 8)))) continue;
    for (unsigned b = 0; b < pixelBytes; ++b) {
      const unsigned bit = p * pixelBytes + b;
      (bit < 64 ? sourceLow : sourceHigh) |= std::uint64_t{1} << (bit % 64);
    }
    for (unsigned b = 0; b < DstSamples; ++b) target |= std::uint64_t{1} << (p * DstSamples + b);
  }
  const auto block = [&](std::uint64_t low, std::uint64_t high, std::uint64_t store)
      MORVANE_AVX512_LAMBDA {
    const __m512i a = _mm512_maskz_expandloadu_epi8(low, src);
    src += std::popcount(low);
    __m512i b = _mm512_setzero_si512();
    if constexpr (Wide) {
      b = _mm512_maskz_expandloadu_epi8(high, src);
      src += std::popcount(high);
    }
    _mm512_mask_storeu_epi8(dst, Block::StoreMask() & store, row.Convert(a, b));
    dst += Block::kTargetBytes;
  };
  for (std::uint32_t n = count / 16; n > 0; --n) block(sourceLow, sourceHigh, target);
  if (const unsigned rest = count % 16) {
    const unsigned sourceBytes = rest * pixelBytes;
    block(sourceLow & FirstBytes(sourceBytes),
          sourceHigh & FirstBytes(sourceBytes > 64 ? sourceBytes - 64 : 0),
          target & FirstBytes(rest * DstSamples));
  }
}

template <bool Wide, bool SwapBytes, bool Gamma, bool Swapped, unsigned SrcSamples,
          unsigned DstSamples, bool CopyAlpha>
void VectorTriplesKernel(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                         std::uint8_t mask, const std::uint8_t* gamma) {
  if (mask == 0xFF)
    DenseTriplesTo8<Wide, SwapBytes, Gamma, Swapped, SrcSamples, DstSamples, CopyAlpha>(
        src, dst, count, gamma);
  else
    MaskedTriplesTo8<Wide, SwapBytes, Gamma, Swapped, SrcSamples, DstSamples, CopyAlpha>(
        src, dst, count, mask, gamma);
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

// Widening indexes: target byte j takes W = 8 S / T source bits. A permute brings the
// source bytes of eight target bytes into one 64-bit lane, a multishift picks each target
// byte's W bits, and a 16-entry table gives the target byte.
template <unsigned S, unsigned T>
struct TWidenTables {
  static constexpr unsigned W = 8 * S / T;
  static constexpr std::array<std::uint8_t, 64> Gather() {
    std::array<std::uint8_t, 64> index{};
    for (unsigned q = 0; q < 8; ++q)
      for (unsigned k = 0; k < W; ++k) index[8 * q + k] = static_cast<std::uint8_t>(q * W + k);
    return index;
  }
  static constexpr std::array<std::uint8_t, 64> Shift() {
    std::array<std::uint8_t, 64> shift{};
    for (unsigned q = 0; q < 8; ++q)
      for (unsigned j = 0; j < 8; ++j) {
        const unsigned i = j * W;  // first source bit, counted from the most significant
        shift[8 * q + j] = static_cast<std::uint8_t>(8 * (i / 8) + 8 - i % 8 - W);
      }
    return shift;
  }
};

template <unsigned S, unsigned T>
MORVANE_AVX512 std::uint32_t WidenIndexed(const std::uint8_t* src, std::uint8_t* dst,
                                          std::uint32_t count, const std::uint8_t* scale) {
  using Tables = TWidenTables<S, T>;
  constexpr unsigned W = Tables::W;
  static constexpr std::array<std::uint8_t, 64> kGather = Tables::Gather();
  static constexpr std::array<std::uint8_t, 64> kShift = Tables::Shift();
  alignas(16) std::uint8_t table[16] = {};
  for (unsigned f = 0; f < (1u << W); ++f) {
    unsigned byte = 0;
    for (unsigned p = 0; p < 8 / T; ++p)
      byte |= unsigned{scale[(f >> (W - S * (p + 1))) & ((1u << S) - 1)]} << (8 - T * (p + 1));
    table[f] = static_cast<std::uint8_t>(byte);
  }
  const __m512i lookUp = _mm512_maskz_broadcast_i32x4(
      ~__mmask16{0}, _mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  const __m512i gather = _mm512_loadu_si512(kGather.data());
  const __m512i shift = _mm512_loadu_si512(kShift.data());
  const __m512i field = _mm512_set1_epi8(static_cast<char>((1u << W) - 1));
  const auto convert = [&](__m512i v) MORVANE_AVX512_LAMBDA {
    const __m512i lanes = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, gather, v);
    const __m512i bits = _mm512_and_si512(
        _mm512_maskz_multishift_epi64_epi8(~__mmask64{0}, shift, lanes), field);
    return _mm512_shuffle_epi8(lookUp, bits);
  };

  const std::uint64_t targetBytes = std::uint64_t{count} * T / 8;  // whole target bytes
  constexpr unsigned sourcePerBlock = 64 * W / 8;
  for (std::uint64_t n = targetBytes / 64; n > 0; --n) {
    _mm512_storeu_si512(dst, convert(_mm512_maskz_loadu_epi8(FirstBytes(sourcePerBlock), src)));
    src += sourcePerBlock;
    dst += 64;
  }
  if (const unsigned rest = static_cast<unsigned>(targetBytes % 64)) {
    const unsigned sourceBytes = (rest * W + 7) / 8;
    _mm512_mask_storeu_epi8(dst, FirstBytes(rest),
                            convert(_mm512_maskz_loadu_epi8(FirstBytes(sourceBytes), src)));
  }
  return static_cast<std::uint32_t>(targetBytes * 8 / T);
}

// 8-bit values under a pixel mask, 64 positions at a time.
MORVANE_AVX512 void ExpandBytes(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                                std::uint8_t mask) {
  std::uint64_t selected = 0;
  for (unsigned j = 0; j < 64; ++j)
    if (mask & (0x80u >> (j % 8))) selected |= std::uint64_t{1} << j;
  const int perBlock = std::popcount(selected);
  for (std::uint32_t n = count / 64; n > 0; --n) {
    _mm512_mask_storeu_epi8(dst, selected, _mm512_maskz_expandloadu_epi8(selected, src));
    src += perBlock;
    dst += 64;
  }
  if (const unsigned rest = count % 64) {
    const std::uint64_t last = selected & FirstBytes(rest);
    _mm512_mask_storeu_epi8(dst, last, _mm512_maskz_expandloadu_epi8(last, src));
  }
}

}  // namespace

TTriplesKernel VectorTriplesKernelFor(unsigned s, unsigned t, bool gamma, bool swapBytes,
                                      bool swapped, bool sourceAlpha, bool targetAlpha) {
  if (t != 8 || (s != 8 && s != 16) || !VectorKernelsUsable()) return nullptr;
  if (s == 8)
    return gamma ? PickVectorOrder<false, false, true>(swapped, sourceAlpha, targetAlpha)
                 : PickVectorOrder<false, false, false>(swapped, sourceAlpha, targetAlpha);
  if (swapBytes)
    return gamma ? PickVectorOrder<true, true, true>(swapped, sourceAlpha, targetAlpha)
                 : PickVectorOrder<true, true, false>(swapped, sourceAlpha, targetAlpha);
  return gamma ? PickVectorOrder<true, false, true>(swapped, sourceAlpha, targetAlpha)
               : PickVectorOrder<true, false, false>(swapped, sourceAlpha, targetAlpha);
}

TIndexWidenKernel VectorIndexWidenFor(unsigned s, unsigned t) {
  if (!VectorKernelsUsable()) return nullptr;
  switch (s * 16 + t) {
    case 1 * 16 + 2: return &WidenIndexed<1, 2>;
    case 1 * 16 + 4: return &WidenIndexed<1, 4>;
    case 1 * 16 + 8: return &WidenIndexed<1, 8>;
    case 2 * 16 + 4: return &WidenIndexed<2, 4>;
    case 2 * 16 + 8: return &WidenIndexed<2, 8>;
    case 4 * 16 + 8: return &WidenIndexed<4, 8>;
    default: return nullptr;
  }
}

TByteExpandKernel VectorByteExpand() { return VectorKernelsUsable() ? &ExpandBytes : nullptr; }

void SetVectorKernelsEnabled(bool enabled) { gVectorEnabled = enabled; }

#else  // no vector kernels on this processor family

TTriplesKernel VectorTriplesKernelFor(unsigned, unsigned, bool, bool, bool, bool, bool) {
  return nullptr;
}
TIndexWidenKernel VectorIndexWidenFor(unsigned, unsigned) { return nullptr; }
TByteExpandKernel VectorByteExpand() { return nullptr; }
void SetVectorKernelsEnabled(bool) {}

#endif

}  // namespace morvane::rowkernels
