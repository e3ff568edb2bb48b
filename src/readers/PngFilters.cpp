// The PNG row filters undone: Sub, Up, Average and Paeth, with SSE2 lanes for the common
// pixel strides. Kept apart from the chunk and pixel layers of the reader.

#include "PngGraphic.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

namespace {

// Row filters, one loop per filter and stride so that the inner loops carry no tests.
template <int S>
void UnSub(std::uint8_t* row, std::int32_t n) {
  for (std::int32_t i = S; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - S]);
}

void UnUp(std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

template <int S>
void UnAverage(std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::int32_t n) {
  const std::int32_t head = std::min(S, n);
  for (std::int32_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
  for (std::int32_t i = S; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + ((unsigned{row[i - S]} + prior[i]) >> 1));
}

inline std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

template <int S>
void UnPaeth(std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::int32_t n) {
  const std::int32_t head = std::min(S, n);
  // With left and upper left 0 the predictor is the byte above.
  for (std::int32_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
  for (std::int32_t i = S; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - S], prior[i], prior[i - S]));
}

// Strides other than the common ones: the same loops with the stride at run time.
void UnSubAny(std::uint8_t* row, std::int32_t s, std::int32_t n) {
  for (std::int32_t i = s; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - s]);
}
void UnAverageAny(std::uint8_t* row, const std::uint8_t* prior, std::int32_t s, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const unsigned left = i >= s ? row[i - s] : 0;
    row[i] = static_cast<std::uint8_t>(row[i] + ((left + prior[i]) >> 1));
  }
}
void UnPaethAny(std::uint8_t* row, const std::uint8_t* prior, std::int32_t s, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const int a = i >= s ? row[i - s] : 0, c = i >= s ? prior[i - s] : 0;
    row[i] = static_cast<std::uint8_t>(row[i] + Paeth(a, prior[i], c));
  }
}

#if defined(__SSE2__)
// Sub, Average and Paeth one pixel at a time, the bytes of a pixel side by side in 16-bit
// lanes: the chain from each pixel to the next is then one step per pixel instead of one
// per byte.
// Loads the S bytes of a pixel. Where 8 bytes remain one 8-byte load is used: narrower
// pieces put together in memory would stall on store forwarding; the bytes beyond the
// pixel are never stored.
template <int S>
inline __m128i LoadPixel(const std::uint8_t* p, bool wide) {
  std::uint64_t v = 0;
  if (wide) {
    std::memcpy(&v, p, 8);
  } else {
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, p, S);
    std::memcpy(&v, bytes, 8);
  }
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}
template <int S>
inline void StorePixel(std::uint8_t* p, __m128i v) {
  const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
  std::memcpy(p, &bytes, S);
}
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}
inline __m128i Low8(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0xFF)); }

template <int S>
void UnSubPixels(std::uint8_t* row, std::int32_t n) {
  __m128i a = _mm_setzero_si128();
  std::int32_t i = 0;
  for (; i + S <= n; i += S) {
    a = Low8(_mm_add_epi16(LoadPixel<S>(row + i, i + 8 <= n), a));
    StorePixel<S>(row + i, a);
  }
  for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (i >= S ? row[i - S] : 0));
}

template <int S>
void UnAveragePixels(std::uint8_t* row, const std::uint8_t* prior, std::int32_t n) {
  __m128i a = _mm_setzero_si128();
  std::int32_t i = 0;
  for (; i + S <= n; i += S) {
    const bool wide = i + 8 <= n;
    const __m128i b = LoadPixel<S>(prior + i, wide);
    a = Low8(_mm_add_epi16(LoadPixel<S>(row + i, wide), _mm_srli_epi16(_mm_add_epi16(a, b), 1)));
    StorePixel<S>(row + i, a);
  }
  for (; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + (((i >= S ? unsigned{row[i - S]} : 0u) + prior[i]) >> 1));
}

template <int S>
void UnPaethPixels(std::uint8_t* row, const std::uint8_t* prior, std::int32_t n) {
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  std::int32_t i = 0;
  for (; i + S <= n; i += S) {
    const bool wide = i + 8 <= n;
    const __m128i b = LoadPixel<S>(prior + i, wide);
    const __m128i pa = Abs16(_mm_sub_epi16(b, c));
    const __m128i pb = Abs16(_mm_sub_epi16(a, c));
    const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties in the PNG order: left, then above, then upper left.
    __m128i pred = Select(_mm_cmpeq_epi16(smallest, pb), b, c);
    pred = Select(_mm_cmpeq_epi16(smallest, pa), a, pred);
    a = Low8(_mm_add_epi16(LoadPixel<S>(row + i, wide), pred));
    StorePixel<S>(row + i, a);
    c = b;
  }
  for (; i < n; ++i) {
    const int left = i >= S ? row[i - S] : 0, upperLeft = i >= S ? prior[i - S] : 0;
    row[i] = static_cast<std::uint8_t>(row[i] + Paeth(left, prior[i], upperLeft));
  }
}
#endif

template <int S>
void UndoFilterFixed(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior, std::int32_t n) {
#if defined(__SSE2__)
  if constexpr (S > 1) {
    switch (type) {
      case 1: UnSubPixels<S>(row, n); break;
      case 2: UnUp(row, prior, n); break;
      case 3: UnAveragePixels<S>(row, prior, n); break;
      case 4: UnPaethPixels<S>(row, prior, n); break;
      default: break;  // None, and unknown types, which leave the row as inflated
    }
    return;
  }
#endif
  switch (type) {
    case 1: UnSub<S>(row, n); break;
    case 2: UnUp(row, prior, n); break;
    case 3: UnAverage<S>(row, prior, n); break;
    case 4: UnPaeth<S>(row, prior, n); break;
    default: break;  // None, and unknown types, which leave the row as inflated
  }
}

}  // namespace

std::uint8_t TPNGGraphic::PaethPredictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return Paeth(a, b, c);
}

void TPNGGraphic::UndoFilter(std::uint8_t filterType, std::uint8_t* row, const std::uint8_t* prior,
                             std::int32_t stride, std::int32_t count) {
  if (count <= 0) return;
  switch (stride) {
    case 1: UndoFilterFixed<1>(filterType, row, prior, count); return;
    case 2: UndoFilterFixed<2>(filterType, row, prior, count); return;
    case 3: UndoFilterFixed<3>(filterType, row, prior, count); return;
    case 4: UndoFilterFixed<4>(filterType, row, prior, count); return;
    case 6: UndoFilterFixed<6>(filterType, row, prior, count); return;
    case 8: UndoFilterFixed<8>(filterType, row, prior, count); return;
    default: break;
  }
  if (stride < 1) stride = 1;
  switch (filterType) {
    case 1: UnSubAny(row, stride, count); break;
    case 2: UnUp(row, prior, count); break;
    case 3: UnAverageAny(row, prior, stride, count); break;
    case 4: UnPaethAny(row, prior, stride, count); break;
    default: break;
  }
}

}  // namespace morvane
