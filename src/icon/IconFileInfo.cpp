/*
 * Builds the report in passes over what the reader has already parsed. The first pass adds one row
 * per entry, readable or not, and the warnings that concern that entry alone. The later passes
 * compare entries with each other and leave out those the reader has a problem for, except that
 * overlaps come ready-made from the reader. Warnings therefore stand in pass order, not grouped by
 * entry.
 */
#include "IconFileInfo.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>

#include "Exceptions.h"
#include "IconStrings.h"

namespace morvane {

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

TIconFileReport InspectIconFile(const TIconFileReader& reader) {
  TIconFileReport report;
  report.Type = reader.Type();
  std::vector<std::string>& warn = report.Warnings;
  const std::vector<TIconEntry>& entries = reader.Entries();
  if (!reader.DirectoryProblem().empty()) warn.push_back(FormatMessage(IconStrings::SWarnDirectory, {reader.DirectoryProblem()}));

  for (std::size_t k = 0; k < entries.size(); ++k) {
    const TIconEntry& e = entries[k];
    const std::string n = Num(k + 1);
    TIconEntryReport r;
    r.Index = k + 1;
    r.Bytes = e.BytesInRes;
    r.Offset = e.ImageOffset;
    r.Error = reader.Problem(k);
    // The image fields may be unset here, so the row takes the directory's size, and skipping the
    // rest keeps the checks below from comparing against zeros.
    if (!r.Error.empty()) {
      r.Width = e.Width;
      r.Height = e.Height;
      report.Entries.push_back(r);
      warn.push_back(FormatMessage(IconStrings::SWarnUnreadable, {n, r.Error}));
      continue;
    }
    r.Width = e.ImageWidth;
    r.Height = e.ImageHeight;
    r.Png = e.Format == efPng;
    r.BitCount = e.ImageBitCount;
    report.Entries.push_back(r);

    // Cursors are the other way round: their readers outside Windows skip PNG entries.
    if (!r.Png && report.Type == itIcon && (e.ImageWidth >= 256 || e.ImageHeight >= 256))
      warn.push_back(FormatMessage(IconStrings::SWarnLargeBitmap, {n, Num(std::uint64_t(e.ImageWidth)), Num(std::uint64_t(e.ImageHeight))}));
    // The reader turns a directory byte of 0 into 256, so a 256-pixel image agrees, while a
    // 512-pixel PNG cannot be expressed there and is warned about.
    if (e.Width != e.ImageWidth || e.Height != e.ImageHeight)
      warn.push_back(FormatMessage(IconStrings::SWarnDirectorySize,
                                   {n, Num(std::uint64_t(e.Width)), Num(std::uint64_t(e.Height)),
                                    Num(std::uint64_t(e.ImageWidth)), Num(std::uint64_t(e.ImageHeight))}));
    // A bit count of 0 leaves it to the image, which many writers do.
    if (reader.Type() == itIcon && e.BitCount != 0 && e.BitCount != e.ImageBitCount)
      warn.push_back(FormatMessage(IconStrings::SWarnDirectoryBits, {n, Num(std::uint64_t{e.BitCount}), Num(std::uint64_t{e.ImageBitCount})}));
    // The length worked out from the bitmap's own header may exceed the directory's: 32x32 at 32
    // bits needs 40 + 4096 + 128 = 4264 bytes, so a stated 4136 is reported. A directory size that
    // is too large is not.
    if (!r.Png) {
      const TIconFileReader::TBitmapFacts facts = reader.BitmapFacts(k);
      if (facts.Bytes > e.BytesInRes)
        warn.push_back(FormatMessage(IconStrings::SWarnDirectoryBytes, {n, Num(std::uint64_t{e.BytesInRes}), Num(facts.Bytes)}));
      if (facts.FourthBytesAllZero) warn.push_back(FormatMessage(IconStrings::SWarnAlphaAllZero, {n}));
      if (facts.MaskDisagreements > 0)
        warn.push_back(FormatMessage(IconStrings::SWarnMaskDisagrees, {n, Num(facts.MaskDisagreements)}));
    }
  }

  // Across entries: the readable ones in file order.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (reader.Problem(k).empty()) order.push_back(k);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].ImageOffset != entries[b].ImageOffset ? entries[a].ImageOffset < entries[b].ImageOffset : a < b;
  });
  for (const auto& [a, b] : reader.Overlaps())
    warn.push_back(FormatMessage(IconStrings::SWarnOverlap, {Num(a + 1), Num(b + 1)}));
  std::optional<std::size_t> firstBitmap;
  // Each PNG is set against the earliest bitmap before it: file order bitmap 2, PNG 1, PNG 3 gives
  // two warnings, both naming entry 2.
  for (const std::size_t k : order) {
    const TIconEntry& e = entries[k];
    if (e.Format == efPng && firstBitmap)
      warn.push_back(FormatMessage(IconStrings::SWarnPngAfterBitmap, {Num(k + 1), Num(*firstBitmap + 1)}));
    if (e.Format == efBitmap && !firstBitmap) firstBitmap = k;
  }

  std::map<std::tuple<std::int32_t, std::int32_t, std::uint16_t>, std::size_t> seen;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (!reader.Problem(k).empty()) continue;
    const TIconEntry& e = entries[k];
    // A failed emplace leaves the first index in place, so three equal entries are reported as 1
    // with 2 and 1 with 3.
    const auto [it, added] = seen.emplace(std::make_tuple(e.ImageWidth, e.ImageHeight, e.ImageBitCount), k);
    if (!added)
      warn.push_back(FormatMessage(IconStrings::SWarnSizeTwice, {Num(it->second + 1), Num(k + 1), Num(std::uint64_t(e.ImageWidth)),
                                                                 Num(std::uint64_t(e.ImageHeight)), Num(std::uint64_t{e.ImageBitCount})}));
  }
  return report;
}

}  // namespace morvane
