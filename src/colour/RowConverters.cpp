// Row converters of the colour manager. Each converter reads its settings and flags once
// per row, picks one kernel for them (the component rules are template arguments, so the
// per-pixel loop holds no test but the mask bit) and walks the target positions.

#include <algorithm>
#include <bit>
#include <cstring>

#include "GraphicColor.h"
#include "RowKernels.h"

namespace morvane {

using namespace rowkernels;

namespace {

// Position of a depth among 1, 2, 4 and 8 bits, or -1 for any other depth.
int PackedDepthIndex(unsigned bits) {
  switch (bits) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

// Walks the positions: used for masks other than 255, for reductions and for the last
// pixels of a widened row. The source starts sourceBit bits (a multiple of S) into its
// first byte, first pixel in the most significant bits. Target bits outside the slot being
// written stay as they were, so an interlace pass changes only its own pixels. The mask
// repeats every eight positions, so the selected offsets of a group are listed once.
template <unsigned S, unsigned T>
void IndexWalk(const std::uint8_t* src, unsigned sourceBit, std::uint8_t* dst,
               std::uint32_t count, std::uint8_t mask, const std::uint8_t* scale) {
  constexpr unsigned sourceMax = (1u << S) - 1;
  constexpr unsigned targetMax = (1u << T) - 1;
  std::uint64_t bit = sourceBit;
  const auto put = [&](std::uint64_t x) {
    const unsigned value = scale[(src[bit >> 3] >> (8 - S - (bit & 7))) & sourceMax];
    bit += S;
    const std::uint64_t targetBit = x * T;
    std::uint8_t& t = dst[targetBit >> 3];
    const unsigned shift = 8 - T - static_cast<unsigned>(targetBit & 7);
    t = static_cast<std::uint8_t>((t & ~(targetMax << shift)) | (value << shift));
  };
  unsigned offsets[8];
  unsigned selected = 0;
  for (unsigned b = 0; b < 8; ++b)
    if (mask & (0x80u >> b)) offsets[selected++] = b;
  const std::uint32_t groups = count / 8;
  for (std::uint32_t g = 0; g < groups; ++g)
    for (unsigned j = 0; j < selected; ++j) put(std::uint64_t{g} * 8 + offsets[j]);
  for (std::uint32_t x = groups * 8; x < count; ++x)
    if (mask & (0x80u >> (x & 7))) put(x);
}

// Widening with every position selected: each whole source byte becomes T / S whole
// target bytes through a table (or the vector kernel takes whole target bytes); the
// pixels left over take the walk.
template <unsigned S, unsigned T>
void IndexWiden(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                const std::uint8_t* scale, const std::uint64_t* widen) {
  std::uint32_t done = 0;
  if (const TIndexWidenKernel vector = VectorIndexWidenFor(S, T)) {
    done = vector(src, dst, count, scale);
  } else {
    constexpr unsigned pixelsPerByte = 8 / S;
    constexpr unsigned bytesOut = T / S;
    const std::uint32_t wholeBytes = count / pixelsPerByte;
    std::uint8_t* out = dst;
    for (std::uint32_t i = 0; i < wholeBytes; ++i) {
      const std::uint64_t run = widen[src[i]];
      for (unsigned j = 0; j < bytesOut; ++j) out[j] = static_cast<std::uint8_t>(run >> (8 * j));
      out += bytesOut;
    }
    done = wholeBytes * pixelsPerByte;
  }
  const std::uint64_t sourceBits = std::uint64_t{done} * S;
  IndexWalk<S, T>(src + sourceBits / 8, static_cast<unsigned>(sourceBits % 8),
                  dst + std::uint64_t{done} * T / 8, count - done, 0xFF, scale);
}

using TIndexWalk = void (*)(const std::uint8_t*, unsigned, std::uint8_t*, std::uint32_t,
                            std::uint8_t, const std::uint8_t*);
using TIndexWiden = void (*)(const std::uint8_t*, std::uint8_t*, std::uint32_t,
                             const std::uint8_t*, const std::uint64_t*);

template <unsigned S>
constexpr std::array<TIndexWalk, 4> kWalkRow = {&IndexWalk<S, 1>, &IndexWalk<S, 2>,
                                                &IndexWalk<S, 4>, &IndexWalk<S, 8>};
constexpr std::array<std::array<TIndexWalk, 4>, 4> kIndexWalks = {kWalkRow<1>, kWalkRow<2>,
                                                                  kWalkRow<4>, kWalkRow<8>};

TIndexWiden IndexWidenFor(unsigned s, unsigned t) {
  switch (s * 16 + t) {
    case 1 * 16 + 2: return &IndexWiden<1, 2>;
    case 1 * 16 + 4: return &IndexWiden<1, 4>;
    case 1 * 16 + 8: return &IndexWiden<1, 8>;
    case 2 * 16 + 4: return &IndexWiden<2, 4>;
    case 2 * 16 + 8: return &IndexWiden<2, 8>;
    case 4 * 16 + 8: return &IndexWiden<4, 8>;
    default: return nullptr;
  }
}

}  // namespace

void TColorManager::UpdateIndexTables(unsigned s, unsigned t) {
  if (FIndexTablesS == s && FIndexTablesT == t) return;
  const unsigned sourceMax = (1u << s) - 1;
  const unsigned targetMax = (1u << t) - 1;
  for (unsigned v = 0; v <= sourceMax; ++v)
    FIndexScale[v] = static_cast<std::uint8_t>(WordMulDiv(static_cast<std::uint16_t>(v),
                                                          static_cast<std::uint16_t>(targetMax),
                                                          static_cast<std::uint16_t>(sourceMax)));
  if (s < t) {
    // Pixel p of a source byte lands in target byte (p * t) / 8, first pixel highest.
    const unsigned pixelsPerByte = 8 / s;
    for (unsigned b = 0; b < 256; ++b) {
      std::uint64_t run = 0;
      for (unsigned p = 0; p < pixelsPerByte; ++p) {
        const unsigned value = FIndexScale[(b >> (8 - s * (p + 1))) & sourceMax];
        const unsigned bit = p * t;
        run |= std::uint64_t{value} << (8 * (bit / 8) + (8 - t - bit % 8));
      }
      FIndexWiden[b] = run;
    }
  }
  FIndexTablesS = static_cast<std::uint8_t>(s);
  FIndexTablesT = static_cast<std::uint8_t>(t);
}

void TColorManager::TranslateIndexed(TRowSources sources, void* target, std::uint32_t count,
                                     std::uint8_t mask) {
  if (sources.empty() || sources[0] == nullptr || target == nullptr || count == 0) return;
  const auto* src = static_cast<const std::uint8_t*>(sources[0]);
  auto* dst = static_cast<std::uint8_t*>(target);
  const unsigned s = FSourceSampleBits;
  const unsigned t = FTargetSampleBits;

  if (s == t && mask == 0xFF) {
    std::memcpy(dst, src, (std::uint64_t{count} * s + 7) / 8);
    return;
  }
  // The bit walk is defined for depths that divide 8; at 3, 5, 6, 7 or more than 8 bits
  // nothing is written.
  const int si = PackedDepthIndex(s);
  const int ti = PackedDepthIndex(t);
  if (si < 0 || ti < 0) return;

  UpdateIndexTables(s, t);
  if (mask == 0xFF && s < t) {
    IndexWidenFor(s, t)(src, dst, count, FIndexScale.data(), FIndexWiden.data());
    return;
  }
  if (s == 8 && t == 8) {
    if (const TByteExpandKernel vector = VectorByteExpand()) {
      vector(src, dst, count, mask);
      return;
    }
  }
  kIndexWalks[si][ti](src, 0, dst, count, mask, FIndexScale.data());
}

void TColorManager::TranslateGray(TRowSources sources, void* target, std::uint32_t count,
                                  std::uint8_t mask) {
  if (sources.empty() || sources[0] == nullptr || target == nullptr || count == 0) return;
  const unsigned s = FSourceSampleBits;
  const unsigned t = FTargetSampleBits;
  if ((s != 8 && s != 16) || (t != 8 && t != 16)) return;
  const auto* src = static_cast<const std::uint8_t*>(sources[0]);
  auto* dst = static_cast<std::uint8_t*>(target);
  const bool alpha = FSourceFlags.Contains(rfAlpha);  // the alpha sample is skipped
  const bool swap = FSourceFlags.Contains(rfSwapBytes);

  if (s == t && !alpha && mask == 0xFF && !(s == 16 && swap)) {
    std::memcpy(dst, src, std::uint64_t{count} * (s / 8));
    return;
  }
  GrayKernelFor(s, t, swap, alpha)(src, dst, count, mask);
}

void TColorManager::TranslateTriplesKept(TRowSources sources, void* target, std::uint32_t count,
                                         std::uint8_t mask) {
  TranslateTriples(sources, target, count, mask, false);
}

void TColorManager::TranslateTriplesSwapped(TRowSources sources, void* target,
                                            std::uint32_t count, std::uint8_t mask) {
  TranslateTriples(sources, target, count, mask, true);
}

void TColorManager::TranslateTriples(TRowSources sources, void* target, std::uint32_t count,
                                     std::uint8_t mask, bool swapped) {
  if (sources.empty() || target == nullptr || count == 0) return;
  const unsigned s = FSourceSampleBits;
  const unsigned t = FTargetSampleBits;
  if ((s != 8 && s != 16) || (t != 8 && t != 16)) return;

  const bool sourceAlpha = FSourceFlags.Contains(rfAlpha);
  const bool targetAlpha = FTargetFlags.Contains(rfAlpha);
  const TTriplesKernel kernel =
      TriplesKernelFor(s, t, FTargetFlags.Contains(rfGamma), FSourceFlags.Contains(rfSwapBytes),
                       swapped, sourceAlpha, targetAlpha);
  auto* dst = static_cast<std::uint8_t*>(target);
  const std::uint8_t* gamma = FGammaTable.data();

  if (sources.size() == 1) {
    if (sources[0] == nullptr) return;
    kernel(static_cast<const std::uint8_t*>(sources[0]), dst, count, mask, gamma);
    return;
  }

  // Planar source: one plane per sample, alpha in a fourth one read only when the source
  // carries alpha. Without every plane it needs, the row is left as it is. The planes
  // are interleaved chunk by chunk and converted by the interleaved kernel; a chunk
  // starts at a multiple of 8 positions, so the mask lines up.
  const unsigned planes = sourceAlpha ? 4 : 3;
  if (sources.size() < planes) return;
  const std::uint8_t* plane[4] = {};
  for (unsigned k = 0; k < planes; ++k) {
    if (sources[k] == nullptr) return;
    plane[k] = static_cast<const std::uint8_t*>(sources[k]);
  }
  const std::size_t sampleBytes = s / 8;
  const std::size_t targetPixelBytes = (targetAlpha ? 4 : 3) * (t / 8);
  constexpr std::uint32_t kChunk = 256;
  alignas(16) std::uint8_t buffer[kChunk * 4 * 2];
  const unsigned perGroup = static_cast<unsigned>(std::popcount(mask));
  for (std::uint32_t pos = 0; pos < count; pos += kChunk) {
    const std::uint32_t n = std::min(kChunk, count - pos);
    std::uint32_t selected = (n / 8) * perGroup;
    for (std::uint32_t x = n / 8 * 8; x < n; ++x)
      if (mask & (0x80u >> (x & 7))) ++selected;
    std::uint8_t* out = buffer;
    for (std::uint32_t i = 0; i < selected; ++i) {
      for (unsigned k = 0; k < planes; ++k) {
        std::memcpy(out, plane[k], sampleBytes);
        out += sampleBytes;
        plane[k] += sampleBytes;
      }
    }
    kernel(buffer, dst + pos * targetPixelBytes, n, mask, gamma);
  }
}

}  // namespace morvane
