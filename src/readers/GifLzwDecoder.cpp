#include "GifLzwDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvane {

namespace {

constexpr unsigned kTableSize = 4096;
constexpr unsigned kLastEntry = kTableSize - 1;
constexpr unsigned kMaxCodeSize = 12;

template <class T>
inline void CopyWord(std::uint8_t* dest, const std::uint8_t* from) {
  T v;
  std::memcpy(&v, from, sizeof v);
  std::memcpy(dest, &v, sizeof v);
}

// Copies a string of the output that lies wholly before dest. Short strings, the most
// common, go as two word copies that overlap in the middle: exact, and without a loop.
inline void CopyString(std::uint8_t* dest, const std::uint8_t* from, std::uint32_t length) {
  if (length >= 8) {
    if (length <= 16) {
      CopyWord<std::uint64_t>(dest, from);
      CopyWord<std::uint64_t>(dest + length - 8, from + length - 8);
    } else {
      std::memcpy(dest, from, length);
    }
  } else if (length >= 4) {
    CopyWord<std::uint32_t>(dest, from);
    CopyWord<std::uint32_t>(dest + length - 4, from + length - 4);
  } else if (length >= 2) {
    CopyWord<std::uint16_t>(dest, from);
    CopyWord<std::uint16_t>(dest + length - 2, from + length - 2);
  } else if (length == 1) {
    *dest = *from;
  }
}

// The string of a table entry above the roots: where it starts in the output and its length.
struct TEntry {
  std::uint32_t Start;
  std::uint32_t Length;
};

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

  // Only entries written since the last clear are ever read, so nothing is initialised.
  std::array<TEntry, kTableSize> table;

  const unsigned clearCode = 1u << FMinCodeSize;
  const unsigned endCode = clearCode + 1;
  unsigned codeSize = FMinCodeSize + 1u;
  unsigned codeMask = (1u << codeSize) - 1;
  unsigned nextFree = clearCode + 2;
  unsigned writtenEnd = clearCode + 2;  // entries below it have been written in this call
  // The previous code: its string (where it lies in the output and its length), the first
  // byte remembered from it, and how many bytes it wrote just before out. The string is
  // the one just written, except after a clear, where an entry written before the clear
  // writes only its last byte.
  bool havePrevious = false;
  std::uint32_t previousStart = 0, previousLength = 0, previousWritten = 0;
  std::uint8_t firstByte = 0;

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
      std::uint32_t stringStart = static_cast<std::uint32_t>(out - base);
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
        const TEntry entry = table[code];
        stringLength = entry.Length;
        const std::uint8_t* from = base + entry.Start;
        const std::int64_t room = end - out;
        if (stringLength > room) {
          std::memcpy(out, from, static_cast<std::size_t>(room));
          return;
        }
        CopyString(out, from, stringLength);
      } else if (code == nextFree && havePrevious) {
        // The previous string followed by the first byte remembered from it.
        const std::uint8_t* from = base + previousStart;
        stringLength = previousLength + 1;
        const std::int64_t room = end - out;
        if (stringLength > room) {
          std::memcpy(out, from, static_cast<std::size_t>(std::min<std::int64_t>(room, previousLength)));
          return;
        }
        CopyString(out, from, previousLength);
        out[previousLength] = firstByte;
      } else if (code == nextFree && code < writtenEnd) {
        // The first code after a clear naming an entry written before it: its last byte
        // (the entry's suffix) is written, and the entry's string is the previous string.
        if (out == end) return;
        const TEntry entry = table[code];
        *out = base[entry.Start + entry.Length - 1];
        firstByte = *out;
        previousStart = entry.Start;
        previousLength = entry.Length;
        previousWritten = 1;
        havePrevious = true;
        ++out;
        continue;
      } else {
        // A code that names no string yet (above the next free code, or the next free
        // code never written in this call with no previous string): dropped, and the
        // current byte ends.
        break;
      }

      if (havePrevious) {
        // The previous code's bytes followed by this string's first byte, side by side in
        // the output. After a clear's first code that is its one written byte: the
        // entry's own chain would lead back to itself.
        table[nextFree] = {stringStart - previousWritten, previousWritten + 1};
        writtenEnd = std::max(writtenEnd, nextFree + 1);
        if (nextFree == codeMask && codeSize < kMaxCodeSize) {
          ++codeSize;
          codeMask = (codeMask << 1) | 1;
        }
        // A full table keeps rewriting its last entry until a clear code arrives.
        if (nextFree < kLastEntry) ++nextFree;
      }
      havePrevious = true;
      previousStart = stringStart;
      previousLength = previousWritten = stringLength;
      firstByte = *out;
      out += stringLength;
    }
  }
}

void TGIFLZWDecoder::Encode(std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t&) {}

}  // namespace morvane
