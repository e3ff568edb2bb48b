#include "AlphaStretch.h"

#include <algorithm>
#include <cstring>

#include "Exceptions.h"
#include "StretchSpans.h"

namespace morvane {

namespace {

// Pictures wider than this are first averaged across to this width, a row at a time, so
// that the working memory (about 50 bytes a column for each size) stays bounded whatever
// the width; up to it the result is exact.
constexpr std::uint64_t kMaxWorkingWidth = 16384;
// Source pixels read and converted at a time.
constexpr std::uint64_t kPiece = 4096;

// Whole source rows (weight D) are summed in 32 bits; lanes hold at most 255 x 255, so
// this many rows cannot overflow them before they are folded into the 64-bit sums.
constexpr std::uint32_t kRowsPerFold = 65536;

__attribute__((target_clones("avx2", "default")))
void WidenLanes(std::uint16_t* __restrict out, const std::uint8_t* __restrict in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
}

// The two row sums take wider vectors where the processor has them (chosen at load time).
__attribute__((target_clones("avx2", "default")))
void AddLanes(std::uint32_t* __restrict sums, const std::uint16_t* __restrict lanes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sums[i] += lanes[i];
}

// Rows of n lanes each, one after another, added into the same sums.
__attribute__((target_clones("avx2", "default")))
void AddLaneRows(std::uint32_t* __restrict sums, const std::uint16_t* __restrict lanes, std::size_t n,
                 std::uint64_t rows) {
  if (n == 4) {  // one pixel a row: the sums stay in registers
    std::uint32_t s0 = sums[0], s1 = sums[1], s2 = sums[2], s3 = sums[3];
    for (std::uint64_t r = 0; r < rows; ++r, lanes += 4) {
      s0 += lanes[0];
      s1 += lanes[1];
      s2 += lanes[2];
      s3 += lanes[3];
    }
    sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3;
    return;
  }
  for (std::uint64_t r = 0; r < rows; ++r, lanes += n)
    for (std::size_t i = 0; i < n; ++i) sums[i] += lanes[i];
}

__attribute__((target_clones("avx2", "default")))
void AddWeightedLanes(std::uint64_t* __restrict sums, const std::uint16_t* __restrict lanes, std::size_t n,
                      std::uint32_t weight) {
  for (std::size_t i = 0; i < n; ++i) sums[i] += std::uint64_t{lanes[i]} * weight;
}

// One destination of the stretch, filled row by row as the source rows go past.
struct TTarget {
  std::uint64_t Width = 0, Height = 0;
  std::vector<TSpan> Columns;
  std::uint64_t Row = 0;  // the destination row being summed
  std::vector<std::uint32_t> Inner;
  std::vector<std::uint64_t> Column;
  std::uint32_t InnerRows = 0;
  TRgbaImage* Image = nullptr;
};

}  // namespace

std::vector<TRgbaImage> StretchRgba(const TBitmap& source, const TPictureAlpha& alpha,
                                    const std::vector<TStretchSize>& sizes) {
  std::vector<TRgbaImage> images(sizes.size());
  const std::uint64_t sw = static_cast<std::uint64_t>(std::max(source.Width(), 0));
  const std::uint64_t sh = static_cast<std::uint64_t>(std::max(source.Height(), 0));
  const bool withAlpha = alpha.Source != asNone;
  // The loaders make the plane at the picture's size: any other is their fault.
  if (alpha.Source == asPlane && alpha.Plane.size() != sw * sh)
    throw EInternalError(PlatformStrings::SAlphaPlaneSize);
  // The width the stretch works at: the picture's own, or kMaxWorkingWidth for wider ones.
  const std::uint64_t ww = std::min(sw, kMaxWorkingWidth);
  const std::size_t n = static_cast<std::size_t>(ww) * 4;

  std::vector<TTarget> targets(sizes.size());
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    if (sizes[k].Width < 1 || sizes[k].Height < 1) throw EInvalidOperation(PlatformStrings::SInvalidImageSize);
    TRgbaImage& image = images[k];
    image.Width = sizes[k].Width;
    image.Height = sizes[k].Height;
    image.Pixels.assign(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height), 0);
    if (sw == 0 || sh == 0) continue;
    TTarget& t = targets[k];
    t.Width = static_cast<std::uint64_t>(image.Width);
    t.Height = static_cast<std::uint64_t>(image.Height);
    t.Columns = MakeSpans(ww, t.Width);
    t.Inner.assign(n, 0);
    t.Column.assign(n, 0);
    t.Image = &image;
  }
  if (sw == 0 || sh == 0) return images;

  const std::uint64_t total = ww * sh;  // every destination pixel's weights add up to this
  // A narrow picture is read a band of rows at a time, up to kPiece pixels (its width is
  // then the working width): a picture one pixel wide may have a hundred million rows.
  const std::uint64_t band = sw <= kPiece / 2 ? kPiece / sw : 1;
  std::vector<std::uint16_t> lanes(n * band);
  const std::uint64_t piece = std::min<std::uint64_t>(sw, kPiece);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(band > 1 ? kPiece : piece) * 4);
  std::vector<std::uint64_t> narrow(ww < sw ? n : 0);

  // count pixels of bgra (their opacity in the fourth byte) as lanes: colours
  // premultiplied by opacity (c x a) and the opacity itself, or plain colours when the
  // picture is opaque (the fourth lane is then not used).
  const auto toLanes = [&](std::uint16_t* out, std::size_t count) {
    if (withAlpha) {
      for (std::size_t x = 0; x < count; ++x) {
        const std::uint16_t a = bgra[4 * x + 3];
        out[4 * x] = static_cast<std::uint16_t>(bgra[4 * x] * a);
        out[4 * x + 1] = static_cast<std::uint16_t>(bgra[4 * x + 1] * a);
        out[4 * x + 2] = static_cast<std::uint16_t>(bgra[4 * x + 2] * a);
        out[4 * x + 3] = a;
      }
    } else {
      WidenLanes(out, bgra.data(), 4 * count);
    }
  };

  // Source row y as 16-bit lanes: colours premultiplied by opacity (c x a) and the opacity
  // itself, or plain colours when the picture is opaque. The row is read in pieces; a
  // picture wider than the working width is averaged across to it on the way.
  const auto fetchRow = [&](std::uint64_t y) {
    std::fill(narrow.begin(), narrow.end(), 0);
    for (std::uint64_t x0 = 0; x0 < sw; x0 += piece) {
      const std::uint64_t count = std::min(piece, sw - x0);
      RowToBGRA(source, static_cast<std::int32_t>(y), bgra.data(), static_cast<std::int32_t>(x0),
                static_cast<std::int32_t>(count));
      if (alpha.Source == asPlane) {
        const std::uint8_t* plane = alpha.Plane.data() + y * sw + x0;
        for (std::size_t x = 0; x < count; ++x) bgra[4 * x + 3] = plane[x];
      }
      std::uint16_t* out = ww < sw ? lanes.data() : lanes.data() + 4 * x0;
      toLanes(out, count);
      if (ww == sw) continue;
      // Source column c covers [c W, (c + 1) W) and working column j covers [j S, (j + 1) S).
      for (std::uint64_t x = 0; x < count; ++x) {
        const std::uint64_t c = x0 + x, start = c * ww, end = (c + 1) * ww;
        for (std::uint64_t j = start / sw; j < ww && j * sw < end; ++j) {
          const std::uint64_t overlap = std::min(end, (j + 1) * sw) - std::max(start, j * sw);
          for (int k = 0; k < 4; ++k) narrow[4 * j + k] += std::uint64_t{out[4 * x + k]} * overlap;
        }
      }
    }
    if (ww < sw)
      for (std::size_t i = 0; i < n; ++i) lanes[i] = static_cast<std::uint16_t>((narrow[i] + sw / 2) / sw);
  };
  // Source rows [y, y + rows) as lanes, one row after another; more than one only for a
  // narrow picture, whose rows, opacities and lanes then all lie one after another.
  const auto fetchRows = [&](std::uint64_t y, std::uint64_t rows) {
    if (rows == 1) return fetchRow(y);
    const std::size_t count = static_cast<std::size_t>(rows * sw);
    RowsToBGRA(source, static_cast<std::int32_t>(y), static_cast<std::int32_t>(rows), bgra.data(), 0,
               static_cast<std::int32_t>(sw));
    if (alpha.Source == asPlane) {
      const std::uint8_t* plane = alpha.Plane.data() + y * sw;
      for (std::size_t x = 0; x < count; ++x) bgra[4 * x + 3] = plane[x];
    }
    toLanes(lanes.data(), count);
  };

  // The summed row of a destination row becomes pixels: horizontal reduction, then the
  // average, unpremultiplied where the picture carries alpha.
  const auto finishRow = [&](TTarget& t) {
    for (std::size_t i = 0; i < n; ++i) t.Column[i] += std::uint64_t{t.Inner[i]} * t.Height;
    std::fill(t.Inner.begin(), t.Inner.end(), 0);
    t.InnerRows = 0;
    std::uint32_t* out = t.Image->Pixels.data() + t.Row * t.Width;
    for (std::uint64_t x = 0; x < t.Width; ++x) {
      const TSpan& hs = t.Columns[x];
      const std::uint64_t* a = &t.Column[std::size_t{hs.First} * 4];
      std::uint64_t s[4] = {a[0] * hs.FirstWeight, a[1] * hs.FirstWeight, a[2] * hs.FirstWeight,
                            a[3] * hs.FirstWeight};
      if (hs.Last != hs.First) {
        std::uint64_t inner[4] = {0, 0, 0, 0};
        for (std::uint32_t i = hs.First + 1; i < hs.Last; ++i) {
          const std::uint64_t* c = &t.Column[std::size_t{i} * 4];
          for (int ch = 0; ch < 4; ++ch) inner[ch] += c[ch];
        }
        const std::uint64_t* z = &t.Column[std::size_t{hs.Last} * 4];
        for (int ch = 0; ch < 4; ++ch) s[ch] += inner[ch] * t.Width + z[ch] * hs.LastWeight;
      }
      std::uint32_t pixel;
      if (!withAlpha) {
        const auto avg = [total](std::uint64_t v) { return static_cast<std::uint32_t>((v + total / 2) / total); };
        pixel = avg(s[0]) | (avg(s[1]) << 8) | (avg(s[2]) << 16) | 0xFF000000u;
      } else {
        const std::uint64_t a = s[3];
        const std::uint32_t opacity = static_cast<std::uint32_t>((a + total / 2) / total);
        if (opacity == 0) {
          pixel = 0;
        } else {
          const auto avg = [a](std::uint64_t v) {
            return std::min<std::uint32_t>(255, static_cast<std::uint32_t>((v + a / 2) / a));
          };
          pixel = avg(s[0]) | (avg(s[1]) << 8) | (avg(s[2]) << 16) | (opacity << 24);
        }
      }
      out[x] = pixel;
    }
    std::fill(t.Column.begin(), t.Column.end(), 0);
    ++t.Row;
  };

  for (std::uint64_t y0 = 0; y0 < sh; y0 += band) {
    const std::uint64_t rows = std::min(band, sh - y0);
    fetchRows(y0, rows);

    // Source row y covers [y D, (y + 1) D) and destination row j covers [j S, (j + 1) S),
    // D and S being the destination's and source's heights.
    for (TTarget& t : targets) {
      if (!t.Image) continue;
      for (std::uint64_t r = 0; r < rows;) {
        const std::uint64_t y = y0 + r;
        const std::uint16_t* row = lanes.data() + r * n;
        std::uint64_t next = r + 1;  // the band's row to go on with
        const std::uint64_t rowStart = y * t.Height;
        std::uint64_t rowEnd = (y + 1) * t.Height;
        while (t.Row < t.Height) {
          const std::uint64_t destStart = t.Row * sh, destEnd = (t.Row + 1) * sh;
          const std::uint64_t overlap = std::min(rowEnd, destEnd) - std::max(rowStart, destStart);
          if (overlap == t.Height) {
            // The row lies whole within the destination row, and so do the band's rows
            // after it up to the destination row's end: they are added at once.
            const std::uint64_t whole =
                std::min({rows - r, destEnd / t.Height - y, std::uint64_t{kRowsPerFold - t.InnerRows}});
            if (whole == 1) AddLanes(t.Inner.data(), row, n);
            else AddLaneRows(t.Inner.data(), row, n, whole);
            t.InnerRows += static_cast<std::uint32_t>(whole);
            if (t.InnerRows == kRowsPerFold) {
              for (std::size_t i = 0; i < n; ++i) t.Column[i] += std::uint64_t{t.Inner[i]} * t.Height;
              std::fill(t.Inner.begin(), t.Inner.end(), 0);
              t.InnerRows = 0;
            }
            next = r + whole;
            rowEnd = (y + whole) * t.Height;
          } else {
            AddWeightedLanes(t.Column.data(), row, n, static_cast<std::uint32_t>(overlap));
          }
          if (destEnd > rowEnd) break;  // the destination row goes on into the next source row
          finishRow(t);
          if (destEnd == rowEnd) break;
        }
        r = next;
      }
    }
  }
  return images;
}

}  // namespace morvane
