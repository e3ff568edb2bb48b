// Feeds arbitrary bytes to the SVG detection and to the checks run before a document is
// parsed (entities, elements, use references, gzip inflation).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "SvgScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvane::LooksLikeSvg(data, size);
  std::vector<std::uint8_t> plain;
  std::string reason;
  if (morvane::IsGzipData(data, size) && !morvane::InflateGzip(data, size, 1 << 20, plain, reason)) return 0;
  const std::vector<std::uint8_t>& text = plain.empty() ? std::vector<std::uint8_t>(data, data + size) : plain;
  try {
    morvane::ScreenSvgDocument(text.data(), text.size(), "fuzz.svg");
  } catch (const morvane::Exception&) {
  }
  return 0;
}
