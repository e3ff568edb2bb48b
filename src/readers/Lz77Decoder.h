#pragma once
// TLZ77Decoder: the zlib inflate adapter of the PNG reader.

#include <cstdint>

#include <zlib.h>

#include "Decoder.h"

namespace morvane {

// Inflates a zlib stream given in pieces. Once zlib reports the end of the stream or an
// error, further Decode calls do nothing.
class TLZ77Decoder : public TDecoder {
public:
  TLZ77Decoder(std::int32_t flushMode, bool autoReset);
  ~TLZ77Decoder() override;
  TLZ77Decoder(const TLZ77Decoder&) = delete;
  TLZ77Decoder& operator=(const TLZ77Decoder&) = delete;

  // Advances source and dest past what was consumed and produced.
  void Decode(std::uint8_t*& source, std::uint8_t*& dest, std::int32_t packedSize,
              std::int32_t unpackedSize) override;
  void DecodeEnd() override;
  void DecodeInit() override;
  void Encode(std::uint8_t* source, std::uint8_t* dest, std::uint32_t count,
              std::uint32_t& bytesStored) override;

  std::uint32_t InputLeft() const { return FZStream.avail_in; }
  std::uint32_t OutputLeft() const { return FZStream.avail_out; }
  std::int32_t LastResult() const { return FLastResult; }
  // Initialised and nothing decoded yet: DecodeInit would give this same state.
  bool Fresh() const { return FInitialized && FLastResult == Z_OK && FZStream.total_in == 0 && FZStream.total_out == 0; }

private:
  z_stream FZStream;
  std::int32_t FLastResult = Z_OK;
  std::int32_t FFlush;
  bool FResetEachCall;
  bool FInitialized = false;  // inflateInit succeeded and inflateEnd has not run yet
};

}  // namespace morvane
