#include "Stretch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "StretchSpans.h"

namespace morvane {

namespace {

bool Is32(TPixelFormat f) { return f == pf32bit || f == pfDevice || f == pfCustom; }

// Whole rows (4 bytes a pixel) added into 32-bit sums; the loop is a plain widening add
// that the compiler vectorises.
void AddBytes(std::uint32_t* __restrict sums, const std::uint8_t* __restrict row, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sums[i] += row[i];
}

// Inner rows are summed in 32 bits; this many rows of 8-bit values cannot overflow them.
constexpr std::uint32_t kRowsPerFold = 1u << 24;

}  // namespace

// The stretch runs vertically first: the source rows of one destination row are summed
// column by column (whole rows with weight D, the two edge rows with their partial
// weights), then that one summed row is reduced horizontally. Every source pixel is thus
// touched once, by a vectorisable add, and the per-span work is done once per destination
// row.
void StretchHalftone(TBitmap& dest, const TBitmap& source) {
  if (dest.Empty() || source.Empty()) return;
  const std::uint64_t sw = static_cast<std::uint64_t>(source.Width()), sh = static_cast<std::uint64_t>(source.Height());
  const std::uint64_t dw = static_cast<std::uint64_t>(dest.Width()), dh = static_cast<std::uint64_t>(dest.Height());
  const auto hSpans = MakeSpans(sw, dw);
  const auto vSpans = MakeSpans(sh, dh);
  const std::uint64_t total = sw * sh;  // every destination pixel's weights add up to this
  const std::size_t n = static_cast<std::size_t>(sw) * 4;

  const bool direct = Is32(source.PixelFormat());
  std::vector<std::uint8_t> converted(direct ? 0 : n);
  const auto row = [&](std::uint32_t y) -> const std::uint8_t* {
    if (direct) return source.ConstScanLine(static_cast<std::int32_t>(y));
    RowToBGRA(source, static_cast<std::int32_t>(y), converted.data());
    return converted.data();
  };

  std::vector<std::uint32_t> inner(n);
  std::vector<std::uint64_t> column(n);
  std::vector<std::uint32_t> out(dw);

  for (std::uint64_t j = 0; j < dh; ++j) {
    const TSpan& sp = vSpans[j];
    // Column sums of this destination row, weighted so that they add up to S_v x value.
    const std::uint8_t* first = row(sp.First);
    for (std::size_t i = 0; i < n; ++i) column[i] = first[i] * sp.FirstWeight;
    if (sp.Last != sp.First) {
      std::fill(inner.begin(), inner.end(), 0);
      std::uint32_t rows = 0;
      for (std::uint32_t y = sp.First + 1; y < sp.Last; ++y) {
        AddBytes(inner.data(), row(y), n);
        if (++rows == kRowsPerFold || y + 1 == sp.Last) {
          for (std::size_t i = 0; i < n; ++i) column[i] += std::uint64_t{inner[i]} * dh;
          std::fill(inner.begin(), inner.end(), 0);
          rows = 0;
        }
      }
      const std::uint8_t* last = row(sp.Last);
      for (std::size_t i = 0; i < n; ++i) column[i] += last[i] * sp.LastWeight;
    }
    // Horizontal reduction of the summed row.
    for (std::uint64_t x = 0; x < dw; ++x) {
      const TSpan& hs = hSpans[x];
      const std::uint64_t* a = &column[std::size_t{hs.First} * 4];
      std::uint64_t b = a[0] * hs.FirstWeight, g = a[1] * hs.FirstWeight, r = a[2] * hs.FirstWeight;
      if (hs.Last != hs.First) {
        std::uint64_t ib = 0, ig = 0, ir = 0;
        for (std::uint32_t i = hs.First + 1; i < hs.Last; ++i) {
          const std::uint64_t* c = &column[std::size_t{i} * 4];
          ib += c[0];
          ig += c[1];
          ir += c[2];
        }
        const std::uint64_t* z = &column[std::size_t{hs.Last} * 4];
        b += ib * dw + z[0] * hs.LastWeight;
        g += ig * dw + z[1] * hs.LastWeight;
        r += ir * dw + z[2] * hs.LastWeight;
      }
      const auto avg = [total](std::uint64_t v) { return static_cast<std::uint32_t>((v + total / 2) / total); };
      out[x] = avg(b) | (avg(g) << 8) | (avg(r) << 16);
    }
    if (Is32(dest.PixelFormat())) {
      std::memcpy(dest.ScanLine(static_cast<std::int32_t>(j)), out.data(), dw * 4);
    } else {
      RowFromBGRA(dest, static_cast<std::int32_t>(j), reinterpret_cast<const std::uint8_t*>(out.data()));
    }
  }
}

}  // namespace morvane
