#pragma once
// TGIFLZWDecoder: turns the LZW code stream of a GIF image into one byte per pixel.

#include <cstdint>

#include "Decoder.h"

namespace morvane {

class TGIFLZWDecoder : public TDecoder {
public:
  explicit TGIFLZWDecoder(std::uint8_t minCodeSize) : FMinCodeSize(minCodeSize) {}

  // Decodes at most packedSize bytes from source into dest while output is wanted
  // (unpackedSize bytes). Strings are written whole, so the output can run past
  // unpackedSize, up to the destination capacity and never beyond it. Neither pointer is
  // advanced; nothing is raised: damaged data gives wrong or missing bytes.
  void Decode(std::uint8_t*& source, std::uint8_t*& dest, std::int32_t packedSize,
              std::int32_t unpackedSize) override;
  // Compression is not supported; does nothing.
  void Encode(std::uint8_t* source, std::uint8_t* dest, std::uint32_t count,
              std::uint32_t& bytesStored) override;

  // Bytes the destination of Decode holds. Without it (or with a value below the
  // unpacked size) the unpacked size is the end of the destination.
  void SetDestinationCapacity(std::int64_t bytes) { FDestCapacity = bytes; }
  std::int64_t DestinationCapacity() const { return FDestCapacity; }

  std::uint8_t MinCodeSize() const { return FMinCodeSize; }

  // Largest minimum code size whose clear code, end code and first free code fit the
  // 4096-entry table. Streams with a larger one decode to nothing.
  static constexpr std::uint8_t kMaxMinCodeSize = 11;

private:
  const std::uint8_t FMinCodeSize;
  std::int64_t FDestCapacity = 0;
};

}  // namespace morvane
