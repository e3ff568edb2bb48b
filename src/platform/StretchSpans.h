#pragma once
// How the destination pixels of an averaging stretch cover the source, along one axis.

#include <cstdint>
#include <vector>

namespace morvane {

// In common units a source pixel is D long and a destination pixel S long (S, D: source
// and destination sizes), so the weights of one destination pixel add up to S. Pixels
// strictly between First and Last are covered whole (weight D); the two ends partly.
struct TSpan {
  std::uint32_t First, Last;
  std::uint64_t FirstWeight, LastWeight;
};

// The span of destination pixel j. Worked out when needed, it needs no table: a table per
// axis costs as much memory as a row of the picture.
inline TSpan SpanOf(std::uint64_t j, std::uint64_t s, std::uint64_t d) {
  const std::uint64_t start = j * s, end = (j + 1) * s;  // in units of 1/(s*d)
  const std::uint64_t first = start / d, last = (end - 1) / d;
  TSpan sp;
  sp.First = static_cast<std::uint32_t>(first);
  sp.Last = static_cast<std::uint32_t>(last);
  if (first == last) {
    sp.FirstWeight = s;
    sp.LastWeight = 0;
  } else {
    sp.FirstWeight = (first + 1) * d - start;
    sp.LastWeight = end - last * d;
  }
  return sp;
}

// The spans of all d destination pixels, for a destination small enough to keep them.
inline std::vector<TSpan> MakeSpans(std::uint64_t s, std::uint64_t d) {
  std::vector<TSpan> spans(d);
  for (std::uint64_t j = 0; j < d; ++j) spans[j] = SpanOf(j, s, d);
  return spans;
}

}  // namespace morvane
