/*
 * Wraps one zlib inflate stream for callers that hand over input and take output in pieces:
 * DecodeInit opens it, Decode moves the caller's pointers on, and DecodeEnd or the destructor
 * closes it.
 */
#include "GraphicCompression.h"

#include <cstring>

#include "GraphicStrings.h"

namespace morvane {

TLZ77Decoder::TLZ77Decoder(std::int32_t flushMode, bool autoReset)
    : FFlush(flushMode), FResetEachCall(autoReset) {
  // Null zalloc, zfree and opaque make inflateInit use zlib's own allocator.
  std::memset(&FZStream, 0, sizeof(FZStream));
}

// A decoder dropped without DecodeEnd (an exception on the way) still frees zlib's state.
TLZ77Decoder::~TLZ77Decoder() {
  if (FInitialized) inflateEnd(&FZStream);
}

void TLZ77Decoder::DecodeInit() {
  if (FInitialized) {
    inflateEnd(&FZStream);
    FInitialized = false;
  }
  if (inflateInit(&FZStream) < 0) throw EGraphicCompression(GraphicStrings::SLZ77Error);
  FInitialized = true;
  FLastResult = Z_OK;
}

void TLZ77Decoder::Decode(std::uint8_t*& source, std::uint8_t*& dest, std::int32_t packedSize,
                          std::int32_t unpackedSize) {
  // Set ahead of the early returns: after a refused call InputLeft gives the whole piece, while
  // source has not moved.
  FZStream.next_in = source;
  FZStream.avail_in = packedSize > 0 ? static_cast<uInt>(packedSize) : 0;
  // Without this reset, a result other than Z_OK stays until DecodeInit.
  if (FResetEachCall) FLastResult = FInitialized ? inflateReset(&FZStream) : Z_STREAM_ERROR;
  if (FLastResult != Z_OK) return;
  if (!FInitialized) {  // Decode before DecodeInit: nothing to inflate with
    FLastResult = Z_STREAM_ERROR;
    return;
  }
  FZStream.next_out = dest;
  FZStream.avail_out = unpackedSize > 0 ? static_cast<uInt>(unpackedSize) : 0;
  FLastResult = inflate(&FZStream, FFlush);
  source = FZStream.next_in;
  dest = FZStream.next_out;
}

void TLZ77Decoder::DecodeEnd() {
  if (!FInitialized) return;
  // Cleared before the throw, so the destructor does not end the stream twice.
  FInitialized = false;
  if (inflateEnd(&FZStream) < 0) throw EGraphicCompression(GraphicStrings::SLZ77Error);
}

void TLZ77Decoder::Encode(std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t&) {}

}  // namespace morvane
