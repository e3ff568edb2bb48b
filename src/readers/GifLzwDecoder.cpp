#include "GifLzwDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvane {

namespace {

constexpr unsigned kTableSize = 4096;
constexpr unsigned kLastEntry = kTableSize - 1;
constexpr unsigned kMaxCodeSize = 12;

// Copies a string of the output that lies wholly before dest. Most strings are short:
// a plain byte loop beats a call to memcpy for them.
inline void CopyString(std::uint8_t* dest, const std::uint8_t* from, std::uint32_t length) {
  if (length <= 16) {
    for (std::uint32_t i = 0; i < length; ++i) dest[i] = from[i];
  } else {
    std::memcpy(dest, from, length);
  }
}

}  // namespace

// Every string the table holds is a stretch of the output already written: an entry is
// the previous string followed by the first byte of the next, and the two lie side by
// side in the output. So the table keeps each entry's start and length and a code is
// decoded by copying from earlier output, without walking a chain of prefixes. This
// also gives every entry a finite string, even the entry 4095 that a full table keeps
// rewriting with itself as its prefix.
void TGIFLZWDecoder::Decode(std::uint8_t*& source, std::uint8_t*& dest, std::int32_t packedSize,
                            std::int32_t unpackedSize) {
  if (packedSize <= 0 || unpackedSize <= 0 || source == nullptr || dest == nullptr) return;
  // From 12 on, the clear code, end code and first free code fall outside the table.
  if (FMinCodeSize > kMaxMinCodeSize) return;

  const std::uint8_t* in = source;
  const std::uint8_t* const inEnd = source + packedSize;
  std::uint8_t* const base = dest;
  const std::int64_t capacity = std::max<std::int64_t>(FDestCapacity, unpackedSize);
  std::uint8_t* const end = base + capacity;
  std::uint8_t* const wantEnd = base + unpackedSize;
  std::uint8_t* out = base;

  // Start (offset from base) and length of the string of each entry above the roots.
  // Only entries written since the last clear are ever read, so nothing is initialised.
  std::array<std::uint32_t, kTableSize> start;
  std::array<std::uint32_t, kTableSize> length;

  const unsigned clearCode = 1u << FMinCodeSize;
  const unsigned endCode = clearCode + 1;
  unsigned codeSize = FMinCodeSize + 1u;
  unsigned codeMask = (1u << codeSize) - 1;
  unsigned nextFree = clearCode + 2;
  bool havePrevious = false;     // the previous code; its string ends at out
  std::uint32_t previousLength = 0;

  std::uint32_t bitBuffer = 0;
  unsigned bitCount = 0;

  while (out < wantEnd && in < inEnd) {
    // End and dropped codes leave bits behind; once a byte would no longer fit beside
    // them, the oldest buffered bits give way.
    if (bitCount > 24) {
      bitBuffer >>= bitCount - 24;
      bitCount = 24;
    }
    bitBuffer |= std::uint32_t{*in++} << bitCount;
    bitCount += 8;

    while (bitCount >= codeSize) {
      const unsigned code = bitBuffer & codeMask;
      bitBuffer >>= codeSize;
      bitCount -= codeSize;

      std::uint32_t stringLength;
      if (code < clearCode) {
        // A root: its own low 8 bits.
        if (out == end) return;
        *out = static_cast<std::uint8_t>(code);
        stringLength = 1;
      } else if (code == clearCode) {
        codeSize = FMinCodeSize + 1u;
        codeMask = (1u << codeSize) - 1;
        nextFree = clearCode + 2;
        havePrevious = false;
        continue;
      } else if (code == endCode) {
        // Interrupts the current byte only; decoding goes on with the next one.
        break;
      } else if (code < nextFree) {
        // Only reachable with a previous code: after a clear, nextFree is clearCode + 2.
        stringLength = length[code];
        const std::uint8_t* from = base + start[code];
        const std::int64_t room = end - out;
        if (stringLength > room) {
          std::memcpy(out, from, static_cast<std::size_t>(room));
          return;
        }
        CopyString(out, from, stringLength);
      } else if (code == nextFree && havePrevious) {
        // The previous string followed by its own first byte.
        const std::uint8_t* from = out - previousLength;
        stringLength = previousLength + 1;
        const std::int64_t room = end - out;
        if (stringLength > room) {
          std::memcpy(out, from, static_cast<std::size_t>(room));
          return;
        }
        CopyString(out, from, previousLength);
        out[previousLength] = *from;
      } else {
        // A code that names no string yet (above the next free code, or the next free
        // code with no previous string): dropped, and the current byte ends.
        break;
      }

      if (havePrevious) {
        start[nextFree] = static_cast<std::uint32_t>(out - base) - previousLength;
        length[nextFree] = previousLength + 1;
        if (nextFree == codeMask && codeSize < kMaxCodeSize) {
          ++codeSize;
          codeMask = (codeMask << 1) | 1;
        }
        // A full table keeps rewriting its last entry until a clear code arrives.
        if (nextFree < kLastEntry) ++nextFree;
      }
      havePrevious = true;
      previousLength = stringLength;
      out += stringLength;
    }
  }
}

void TGIFLZWDecoder::Encode(std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t&) {}

}  // namespace morvane
