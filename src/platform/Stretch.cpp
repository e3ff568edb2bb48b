#include "Stretch.h"

#include <cstring>
#include <vector>

namespace morvane {

namespace {

// How one destination pixel along an axis covers the source. In common units a source
// pixel is D long and a destination pixel S long (S, D: source and destination sizes), so
// the weights of one destination pixel add up to S. Pixels strictly between First and Last
// are covered whole (weight D); the two ends partly.
struct TSpan {
  std::uint32_t First, Last;
  std::uint64_t FirstWeight, LastWeight;
};

std::vector<TSpan> MakeSpans(std::uint64_t s, std::uint64_t d) {
  std::vector<TSpan> spans(d);
  for (std::uint64_t j = 0; j < d; ++j) {
    const std::uint64_t start = j * s, end = (j + 1) * s;  // in units of 1/(s*d)
    const std::uint64_t first = start / d, last = (end - 1) / d;
    TSpan& sp = spans[j];
    sp.First = static_cast<std::uint32_t>(first);
    sp.Last = static_cast<std::uint32_t>(last);
    if (first == last) {
      sp.FirstWeight = s;
      sp.LastWeight = 0;
    } else {
      sp.FirstWeight = (first + 1) * d - start;
      sp.LastWeight = end - last * d;
    }
  }
  return spans;
}

// Horizontal pass over one source row (4 bytes per pixel, B G R x): three sums per
// destination pixel, each weighted so that a full destination pixel sums to S x value.
void ReduceRow(const std::uint32_t* src, const std::vector<TSpan>& spans, std::uint64_t d,
               std::uint64_t* out) {
  for (std::size_t j = 0; j < spans.size(); ++j) {
    const TSpan& sp = spans[j];
    const std::uint32_t a = src[sp.First];
    std::uint64_t b = (a & 0xFF) * sp.FirstWeight;
    std::uint64_t g = ((a >> 8) & 0xFF) * sp.FirstWeight;
    std::uint64_t r = ((a >> 16) & 0xFF) * sp.FirstWeight;
    if (sp.Last != sp.First) {
      std::uint64_t ib = 0, ig = 0, ir = 0;
      for (std::uint32_t i = sp.First + 1; i < sp.Last; ++i) {
        const std::uint32_t v = src[i];
        ib += v & 0xFF;
        ig += (v >> 8) & 0xFF;
        ir += (v >> 16) & 0xFF;
      }
      const std::uint32_t z = src[sp.Last];
      b += ib * d + (z & 0xFF) * sp.LastWeight;
      g += ig * d + ((z >> 8) & 0xFF) * sp.LastWeight;
      r += ir * d + ((z >> 16) & 0xFF) * sp.LastWeight;
    }
    out[3 * j] = b;
    out[3 * j + 1] = g;
    out[3 * j + 2] = r;
  }
}

bool Is32(TPixelFormat f) { return f == pf32bit || f == pfDevice || f == pfCustom; }

}  // namespace

void StretchHalftone(TBitmap& dest, const TBitmap& source) {
  if (dest.Empty() || source.Empty()) return;
  const std::uint64_t sw = static_cast<std::uint64_t>(source.Width()), sh = static_cast<std::uint64_t>(source.Height());
  const std::uint64_t dw = static_cast<std::uint64_t>(dest.Width()), dh = static_cast<std::uint64_t>(dest.Height());
  const auto hSpans = MakeSpans(sw, dw);
  const auto vSpans = MakeSpans(sh, dh);
  const std::uint64_t total = sw * sh;  // every destination pixel's weights add up to this

  std::vector<std::uint32_t> srcRow(Is32(source.PixelFormat()) ? 0 : sw);
  std::vector<std::uint32_t> dstRow(dw);
  // The reduced rows of the two source rows met last: neighbouring destination rows share
  // at most their boundary row when shrinking, or whole rows when enlarging.
  std::vector<std::uint64_t> cache[2] = {std::vector<std::uint64_t>(dw * 3), std::vector<std::uint64_t>(dw * 3)};
  std::int64_t cachedRow[2] = {-1, -1};
  int nextSlot = 0;
  std::vector<std::uint64_t> acc(dw * 3);

  const auto reduced = [&](std::uint32_t y) -> const std::uint64_t* {
    for (int k = 0; k < 2; ++k)
      if (cachedRow[k] == y) return cache[k].data();
    const std::uint32_t* row;
    if (srcRow.empty()) {
      row = reinterpret_cast<const std::uint32_t*>(source.ConstScanLine(static_cast<std::int32_t>(y)));
    } else {
      RowToBGRA(source, static_cast<std::int32_t>(y), reinterpret_cast<std::uint8_t*>(srcRow.data()));
      row = srcRow.data();
    }
    const int slot = nextSlot;
    nextSlot ^= 1;
    ReduceRow(row, hSpans, dw, cache[slot].data());
    cachedRow[slot] = y;
    return cache[slot].data();
  };
  const auto addRow = [&](const std::uint64_t* h, std::uint64_t w) {
    for (std::size_t k = 0; k < acc.size(); ++k) acc[k] += h[k] * w;
  };

  for (std::uint64_t j = 0; j < dh; ++j) {
    const TSpan& sp = vSpans[j];
    std::fill(acc.begin(), acc.end(), 0);
    addRow(reduced(sp.First), sp.FirstWeight);
    if (sp.Last != sp.First) {
      for (std::uint32_t i = sp.First + 1; i < sp.Last; ++i) addRow(reduced(i), dh);
      addRow(reduced(sp.Last), sp.LastWeight);
    }
    for (std::uint64_t x = 0; x < dw; ++x) {
      const std::uint32_t b = static_cast<std::uint32_t>((acc[3 * x] + total / 2) / total);
      const std::uint32_t g = static_cast<std::uint32_t>((acc[3 * x + 1] + total / 2) / total);
      const std::uint32_t r = static_cast<std::uint32_t>((acc[3 * x + 2] + total / 2) / total);
      dstRow[x] = b | (g << 8) | (r << 16);
    }
    if (Is32(dest.PixelFormat())) {
      std::memcpy(dest.ScanLine(static_cast<std::int32_t>(j)), dstRow.data(), dw * 4);
    } else {
      RowFromBGRA(dest, static_cast<std::int32_t>(j), reinterpret_cast<const std::uint8_t*>(dstRow.data()));
    }
  }
}

}  // namespace morvane
