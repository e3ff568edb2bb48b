// Feeds arbitrary bytes to the lenient reader of icon and cursor files, as info and extract
// read them: the report of every entry and its warnings, and the pixels of every entry the
// reader could read (PNG entries through the PNG reader). An entry the strict reader takes
// must read the same leniently.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzTarget.h"
#include "IconFileEntries.h"
#include "IconFileInfo.h"
#include "IconFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    const morvane::TIconFileReader reader(file, morvane::TIconFileReader::TLenient{});
    const morvane::TIconFileReport report = morvane::InspectIconFile(reader);
    if (report.Entries.size() != reader.Count()) __builtin_trap();
    for (std::size_t k = 0; k < reader.Count(); ++k) {
      if (!reader.Problem(k).empty()) continue;
      morvane::fuzz::RefuseOnlyFileErrors([&] { (void)morvane::DecodeIconEntry(reader, k); });
    }
  });
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    const morvane::TIconFileReader strict(file);
    const morvane::TIconFileReader lenient(file, morvane::TIconFileReader::TLenient{});
    for (std::size_t k = 0; k < strict.Count(); ++k)
      if (strict.Entry(k).Format == morvane::efBitmap &&
          strict.DecodeBitmap(k).Pixels != lenient.DecodeBitmap(k).Pixels)
        __builtin_trap();
  });
  return 0;
}
