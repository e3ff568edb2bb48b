// Feeds arbitrary bytes to the SVG detection and to the checks run before a document is
// parsed (entities, elements, use references, gzip inflation).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "SvgScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::fuzz::RefuseOnlyFileErrors([&] {
    morvane::LooksLikeSvg(data, size);
    std::vector<std::uint8_t> plain;
    std::string reason;
    if (morvane::IsGzipData(data, size) && !morvane::InflateGzip(data, size, 1 << 20, plain, reason)) return;
    const std::vector<std::uint8_t>& text = plain.empty() ? std::vector<std::uint8_t>(data, data + size) : plain;
    morvane::ScreenSvgDocument(text.data(), text.size(), "fuzz.svg");
  });
  return 0;
}
