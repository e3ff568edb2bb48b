#pragma once
// Decompressors of the picture readers: the common base and its descendants.

#include <cstdint>

#include "Exceptions.h"

namespace morvane {

// Raised by decoder objects.
class EGraphicCompression : public Exception { using Exception::Exception; };

// The abstract decompressor. Decode receives source and destination by reference so
// that a decoder may advance them past what it consumed and produced.
class TDecoder {
public:
  virtual ~TDecoder() = default;
  virtual void Decode(std::uint8_t*& source, std::uint8_t*& dest, std::int32_t packedSize,
                      std::int32_t unpackedSize) = 0;
  virtual void DecodeEnd() {}
  virtual void DecodeInit() {}
  virtual void Encode(std::uint8_t* source, std::uint8_t* dest, std::uint32_t count,
                      std::uint32_t& bytesStored) = 0;
  virtual void EncodeEnd() {}
  virtual void EncodeInit() {}
};

}  // namespace morvane
