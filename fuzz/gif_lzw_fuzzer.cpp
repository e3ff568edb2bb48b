// Feeds arbitrary code streams to the GIF LZW decoder. The first byte is the minimum
// code size, the next two the wanted size, the next one the spare room; the rest is the
// code stream. Bytes past the destination's capacity must stay untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "GraphicCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t minCodeSize = data[0];
  const std::int32_t unpacked = (data[1] | (data[2] << 8)) * 4;
  const std::size_t capacity = static_cast<std::size_t>(unpacked) + data[3];
  std::vector<std::uint8_t> packed(data + 4, data + size);
  constexpr std::size_t kGuard = 64;
  std::vector<std::uint8_t> out(capacity + kGuard, 0xA5);
  morvane::TGIFLZWDecoder decoder(minCodeSize);
  decoder.SetDestinationCapacity(static_cast<std::int64_t>(capacity));
  std::uint8_t* src = packed.data();
  std::uint8_t* dst = out.data();
  decoder.Decode(src, dst, static_cast<std::int32_t>(packed.size()), unpacked);
  if (src != packed.data() || dst != out.data()) std::abort();
  for (std::size_t i = capacity; i < out.size(); ++i)
    if (out[i] != 0xA5) std::abort();
  return 0;
}
