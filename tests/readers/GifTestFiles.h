/*
 * Builds the bytes of a GIF in memory from a description of its parts, so that a test can vary one
 * part and keep the defaults for the others. MakeGif appends the parts in file order: screen
 * header, tables, extra blocks, image, trailer. The pixels go through LzwEncode first and
 * SubBlocks second, because the sub-block lengths count encoded bytes, not pixels. Sizes and pixel
 * counts are not checked against each other, so mismatched files can be made on purpose.
 */
#pragma once
// Test helper: builds small GIF files from their parts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "GifLzwTestCodec.h"

namespace morvane::testing {

using Bytes = std::vector<std::uint8_t>;

// A colour table of 2^(n+1) entries; entry i is (i, 2i, 255 - i) unless given.
inline Bytes ColorTable(unsigned n) {
  Bytes t;
  for (unsigned i = 0; i < (2u << n); ++i) {
    t.push_back(static_cast<std::uint8_t>(i));
    // Wraps from entry 128 on: entry 200 gets 400 - 256 = 144.
    t.push_back(static_cast<std::uint8_t>(2 * i));
    t.push_back(static_cast<std::uint8_t>(255 - i));
  }
  return t;
}

// Cuts data into pieces that each follow a length byte, and ends with a zero length. 600 bytes at
// 255 become pieces of 255, 255 and 90; empty data gives the zero alone. chunk must be 1 to 255:
// the length has one byte, and a step of 0 would not advance.
inline Bytes SubBlocks(const Bytes& data, std::size_t chunk = 255) {
  Bytes b;
  for (std::size_t i = 0; i < data.size(); i += chunk) {
    const std::size_t n = std::min(chunk, data.size() - i);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  b.push_back(0);
  return b;
}

struct TGifLayout {
  std::string Signature = "GIF89a";
  unsigned ScreenWidth = 0, ScreenHeight = 0;  // 0: the image's size
  int GlobalTable = 1;                         // size field n, or -1 for none
  Bytes BeforeImage;                           // extensions and other blocks
  bool WithImage = true;
  unsigned Width = 4, Height = 3;              // as written in the descriptor
  int LocalTable = -1;
  bool Interlaced = false;
  // Two bits cover the indexes 0 to 3 of the default pixels; clear is then code 4 and end is code
  // 5.
  unsigned MinCodeSize = 2;
  Bytes Pixels;                                // in stored order; default: i % 4
  std::size_t Chunk = 255;
  Bytes AfterImage;                            // e.g. a second image
  bool Trailer = true;
};

inline Bytes MakeGif(TGifLayout s) {
  Bytes b(s.Signature.begin(), s.Signature.end());
  test::PutLE16(b, s.ScreenWidth ? s.ScreenWidth : s.Width);
  test::PutLE16(b, s.ScreenHeight ? s.ScreenHeight : s.Height);
  // Bit 7 announces the table and the low three bits hold n, so size 1 gives 0x81.
  b.push_back(static_cast<std::uint8_t>(s.GlobalTable >= 0 ? 0x80 | s.GlobalTable : 0));
  b.push_back(0);
  b.push_back(0);
  if (s.GlobalTable >= 0) {
    const Bytes t = ColorTable(static_cast<unsigned>(s.GlobalTable));
    b.insert(b.end(), t.begin(), t.end());
  }
  b.insert(b.end(), s.BeforeImage.begin(), s.BeforeImage.end());
  if (s.WithImage) {
    b.push_back(0x2C);
    test::PutLE16(b, 0);
    test::PutLE16(b, 0);
    test::PutLE16(b, s.Width);
    test::PutLE16(b, s.Height);
    std::uint8_t flags = s.Interlaced ? 0x40 : 0;
    if (s.LocalTable >= 0) flags |= 0x80 | s.LocalTable;
    b.push_back(flags);
    if (s.LocalTable >= 0) {
      Bytes t = ColorTable(static_cast<unsigned>(s.LocalTable));
      for (auto& v : t) v = static_cast<std::uint8_t>(v ^ 0x55);  // tell it from the global one
      b.insert(b.end(), t.begin(), t.end());
    }
    b.push_back(static_cast<std::uint8_t>(s.MinCodeSize));
    Bytes pixels = s.Pixels;
    // Empty means the default pattern here, so an image without pixels needs a zero Width or
    // Height.
    if (pixels.empty()) {
      pixels.resize(std::size_t{s.Width} * s.Height);
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4);
    }
    const Bytes sub = SubBlocks(LzwEncode(pixels, s.MinCodeSize), s.Chunk);
    b.insert(b.end(), sub.begin(), sub.end());
  }
  b.insert(b.end(), s.AfterImage.begin(), s.AfterImage.end());
  if (s.Trailer) b.push_back(0x3B);
  return b;
}

}  // namespace morvane::testing
