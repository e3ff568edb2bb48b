#include "Stretch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "StretchSpans.h"

namespace morvane {

namespace {

bool Is32(TPixelFormat f) { return f == pf32bit || f == pfDevice || f == pfCustom; }

// Source pixels handled at a time: rows are read, converted and summed in pieces of this
// many pixels, so the working memory does not grow with the picture's width.
constexpr std::uint32_t kPiece = 4096;
// Destination pixels of one strip when the stretch runs across first (see below).
constexpr std::uint32_t kStrip = 1024;

// Inner rows are summed in 32 bits; this many rows of 8-bit values cannot overflow them.
constexpr std::uint32_t kRowsPerFold = 1u << 24;

// Pieces of source rows in the common layout (4 bytes a pixel, blue first).
class TRowReader {
public:
  explicit TRowReader(const TBitmap& source)
      : FSource(source), FDirect(Is32(source.PixelFormat())), FBuffer(FDirect ? 0 : std::size_t{kPiece} * 4) {}

  // Pixels [x, x + count) of row y; count is at most kPiece.
  const std::uint8_t* Read(std::uint32_t y, std::uint32_t x, std::uint32_t count) {
    if (FDirect) return FSource.ConstScanLine(static_cast<std::int32_t>(y)) + std::size_t{x} * 4;
    RowToBGRA(FSource, static_cast<std::int32_t>(y), FBuffer.data(), static_cast<std::int32_t>(x),
              static_cast<std::int32_t>(count));
    return FBuffer.data();
  }

  // How many rows of count pixels ReadRows gives at once, at most limit (at least 1).
  std::uint32_t BandRows(std::uint32_t x, std::uint32_t count, std::uint32_t limit) const {
    const bool whole = x == 0 && std::uint64_t{count} * 4 == FSource.RowBytes();
    const std::uint32_t fit = FDirect ? (whole ? limit : 1) : kPiece / count;
    return std::max<std::uint32_t>(1, std::min(fit, limit));
  }
  // Pixels [x, x + count) of the rows [y, y + rows), one row after another; rows at most
  // BandRows. A narrow picture's rows are so read many at a time.
  const std::uint8_t* ReadRows(std::uint32_t y, std::uint32_t rows, std::uint32_t x, std::uint32_t count) {
    if (FDirect) return Read(y, x, count);  // whole rows of 4 bytes a pixel lie together
    RowsToBGRA(FSource, static_cast<std::int32_t>(y), static_cast<std::int32_t>(rows), FBuffer.data(),
               static_cast<std::int32_t>(x), static_cast<std::int32_t>(count));
    return FBuffer.data();
  }

private:
  const TBitmap& FSource;
  const bool FDirect;
  std::vector<std::uint8_t> FBuffer;
};

// Reduces values given per source column (4 channels each, of which blue, green and red
// count) to destination pixels along the row: each destination pixel gets the sum of its
// columns' values times their weights. The columns arrive in order, in pieces; a
// destination pixel is handed on as soon as its last column has arrived, so nothing of
// the row's width is kept.
class THorizontalReducer {
public:
  // s, d: source and destination widths; destination pixels [first, end) are made.
  THorizontalReducer(std::uint64_t s, std::uint64_t d, std::uint32_t first, std::uint32_t end)
      : FS(s), FD(d), FNext(first), FEnd(end) {}

  // Columns [c0, c0 + count): values[4 * i + k] is channel k of column c0 + i. emit is
  // called with (destination pixel, its three sums) for every pixel completed.
  template <class T, class Emit>
  void Feed(const T* values, std::uint32_t c0, std::uint32_t count, Emit&& emit) {
    const std::uint32_t c1 = c0 + count;
    while (FNext < FEnd) {
      const TSpan sp = SpanOf(FNext, FS, FD);
      if (sp.First >= c1) return;
      std::uint32_t i = std::max(sp.First, c0);
      const std::uint32_t stop = std::min<std::uint32_t>(sp.Last + 1, c1);
      if (i == sp.First) {
        Add(values + std::size_t{i - c0} * 4, sp.FirstWeight);
        ++i;
      }
      const std::uint32_t innerEnd = std::min(sp.Last, stop);
      if (i < innerEnd) {
        std::uint64_t b = 0, g = 0, r = 0;
        for (const T* v = values + std::size_t{i - c0} * 4; i < innerEnd; ++i, v += 4) {
          b += v[0];
          g += v[1];
          r += v[2];
        }
        FSum[0] += b * FD;
        FSum[1] += g * FD;
        FSum[2] += r * FD;
      }
      if (i < stop) Add(values + std::size_t{i - c0} * 4, sp.LastWeight);  // i == sp.Last
      if (sp.Last >= c1) return;  // the span goes on in the next piece
      emit(FNext, FSum);
      FSum[0] = FSum[1] = FSum[2] = 0;
      ++FNext;
    }
  }

private:
  template <class T>
  void Add(const T* v, std::uint64_t weight) {
    FSum[0] += v[0] * weight;
    FSum[1] += v[1] * weight;
    FSum[2] += v[2] * weight;
  }

  std::uint64_t FS, FD;
  std::uint32_t FNext, FEnd;
  std::uint64_t FSum[3] = {0, 0, 0};
};

// Whole rows (4 bytes a pixel) added into 32-bit sums; the loop is a plain widening add
// that the compiler vectorises.
void AddBytes(std::uint32_t* __restrict sums, const std::uint8_t* __restrict row, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sums[i] += row[i];
}

// Where finished pixels of destination row j go: straight into the row at 32 bits,
// else into a row in the common layout that is converted once complete.
class TRowWriter {
public:
  explicit TRowWriter(TBitmap& dest) : FDest(dest), FDirect(Is32(dest.PixelFormat())) {}
  // Pixels [x0, x1) of row j, to be written before Finish.
  std::uint32_t* Pixels(std::uint32_t j, std::uint32_t x0, std::uint32_t x1) {
    if (FDirect) return reinterpret_cast<std::uint32_t*>(FDest.ScanLine(static_cast<std::int32_t>(j))) + x0;
    FBuffer.resize(x1 - x0);
    return FBuffer.data();
  }
  void Finish(std::uint32_t j, std::uint32_t x0, std::uint32_t x1) {
    if (FDirect) return;
    RowFromBGRA(FDest, static_cast<std::int32_t>(j), reinterpret_cast<const std::uint8_t*>(FBuffer.data()),
                static_cast<std::int32_t>(x0), static_cast<std::int32_t>(x1 - x0));
  }

private:
  TBitmap& FDest;
  const bool FDirect;
  std::vector<std::uint32_t> FBuffer;
};

inline std::uint32_t Average(const std::uint64_t* sums, std::uint64_t total) {
  const auto avg = [total](std::uint64_t v) { return static_cast<std::uint32_t>((v + total / 2) / total); };
  return avg(sums[0]) | (avg(sums[1]) << 8) | (avg(sums[2]) << 16);
}

// Down first, for pictures that keep or lose rows: for each destination row the source
// rows it covers are summed column by column, a piece of columns at a time, and each piece
// is reduced across at once. A source row is read by at most the two destination rows that
// share it.
void StretchDownFirst(TBitmap& dest, const TBitmap& source) {
  const std::uint64_t sw = static_cast<std::uint64_t>(source.Width()), sh = static_cast<std::uint64_t>(source.Height());
  const std::uint64_t dw = static_cast<std::uint64_t>(dest.Width()), dh = static_cast<std::uint64_t>(dest.Height());
  const std::uint64_t total = sw * sh;  // every destination pixel's weights add up to this
  TRowReader reader(source);
  TRowWriter writer(dest);
  std::vector<std::uint32_t> inner(std::size_t{kPiece} * 4);
  std::vector<std::uint64_t> column(std::size_t{kPiece} * 4);

  for (std::uint64_t j = 0; j < dh; ++j) {
    const TSpan sp = SpanOf(j, sh, dh);
    std::uint32_t* out = writer.Pixels(static_cast<std::uint32_t>(j), 0, static_cast<std::uint32_t>(dw));
    THorizontalReducer across(sw, dw, 0, static_cast<std::uint32_t>(dw));
    for (std::uint64_t c0 = 0; c0 < sw; c0 += kPiece) {
      const auto x = static_cast<std::uint32_t>(c0);
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, sw - c0));
      const std::size_t n = std::size_t{count} * 4;
      // Column sums of this piece, weighted so that they add up to S_v x value.
      const std::uint8_t* first = reader.Read(sp.First, x, count);
      for (std::size_t i = 0; i < n; ++i) column[i] = first[i] * sp.FirstWeight;
      if (sp.Last != sp.First) {
        std::fill_n(inner.begin(), n, 0);
        std::uint32_t rows = 0;
        for (std::uint32_t y = sp.First + 1; y < sp.Last;) {
          const std::uint32_t band = reader.BandRows(x, count, std::min(sp.Last - y, kRowsPerFold - rows));
          const std::uint8_t* piece = reader.ReadRows(y, band, x, count);
          for (std::uint32_t r = 0; r < band; ++r) AddBytes(inner.data(), piece + r * n, n);
          rows += band;
          y += band;
          if (rows == kRowsPerFold || y == sp.Last) {
            for (std::size_t i = 0; i < n; ++i) column[i] += std::uint64_t{inner[i]} * dh;
            std::fill_n(inner.begin(), n, 0);
            rows = 0;
          }
        }
        const std::uint8_t* last = reader.Read(sp.Last, x, count);
        for (std::size_t i = 0; i < n; ++i) column[i] += last[i] * sp.LastWeight;
      }
      across.Feed(column.data(), x, count,
                  [&](std::uint32_t px, const std::uint64_t* sums) { out[px] = Average(sums, total); });
    }
    writer.Finish(static_cast<std::uint32_t>(j), 0, static_cast<std::uint32_t>(dw));
  }
}

// Across first, for pictures that gain rows: in strips of destination columns, each source
// row is reduced across once, and the destination rows it covers (at most two source rows
// each, as rows are only gained) are made from those reduced rows. Reading down first would
// read a source row once for every destination row it covers.
void StretchAcrossFirst(TBitmap& dest, const TBitmap& source) {
  const std::uint64_t sw = static_cast<std::uint64_t>(source.Width()), sh = static_cast<std::uint64_t>(source.Height());
  const std::uint64_t dw = static_cast<std::uint64_t>(dest.Width()), dh = static_cast<std::uint64_t>(dest.Height());
  const std::uint64_t total = sw * sh;
  TRowReader reader(source);
  TRowWriter writer(dest);
  std::vector<std::uint64_t> reduced(std::size_t{kStrip} * 3);  // one source row, reduced across
  std::vector<std::uint64_t> pending(std::size_t{kStrip} * 3);  // one destination row, summed down

  for (std::uint64_t x0 = 0; x0 < dw; x0 += kStrip) {
    const auto first = static_cast<std::uint32_t>(x0);
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(x0 + kStrip, dw));
    const std::uint32_t a = SpanOf(first, sw, dw).First, b = SpanOf(end - 1, sw, dw).Last;
    std::uint64_t j = 0;
    for (std::uint32_t y = 0; y < sh; ++y) {
      THorizontalReducer across(sw, dw, first, end);
      for (std::uint64_t c0 = a; c0 <= b; c0 += kPiece) {
        const auto x = static_cast<std::uint32_t>(c0);
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, std::uint64_t{b} + 1 - c0));
        across.Feed(reader.Read(y, x, count), x, count, [&](std::uint32_t px, const std::uint64_t* sums) {
          std::copy_n(sums, 3, &reduced[std::size_t{px - first} * 3]);
        });
      }
      const std::size_t n = std::size_t{end - first} * 3;
      for (; j < dh; ++j) {
        const TSpan sp = SpanOf(j, sh, dh);
        if (sp.First > y) break;
        const std::uint64_t weight = y == sp.First ? sp.FirstWeight : y == sp.Last ? sp.LastWeight : dh;
        if (y == sp.First) {
          for (std::size_t i = 0; i < n; ++i) pending[i] = reduced[i] * weight;
        } else {
          for (std::size_t i = 0; i < n; ++i) pending[i] += reduced[i] * weight;
        }
        if (sp.Last != y) break;  // the row goes on with the next source row
        std::uint32_t* out = writer.Pixels(static_cast<std::uint32_t>(j), first, end);
        for (std::uint32_t i = 0; i < end - first; ++i) out[i] = Average(&pending[std::size_t{i} * 3], total);
        writer.Finish(static_cast<std::uint32_t>(j), first, end);
      }
    }
  }
}

}  // namespace

// Each destination pixel is the exact weighted sum of the source pixels it covers, divided
// once at the end, so the order of the two passes does not change a single value. The
// order is chosen so that the work stays proportional to the source pixels read plus the
// destination pixels written: down first when rows are kept or lost, across first when
// rows are gained. Either way the working memory is a few pieces and strips, whatever the
// picture's width.
void StretchHalftone(TBitmap& dest, const TBitmap& source) {
  if (dest.Empty() || source.Empty()) return;
  if (dest.Height() <= source.Height()) {
    StretchDownFirst(dest, source);
  } else {
    StretchAcrossFirst(dest, source);
  }
}

}  // namespace morvane
