#pragma once
// A small PNG writer for the reader's tests: chosen filters per row, IDAT data split at
// chosen places, chunks in any order, deliberate faults.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "ByteWriter.h"

namespace morvane::pngtest {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes kSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// One chunk: length, type, data, CRC (correct unless badCrc).
inline Bytes Chunk(const std::string& type, const Bytes& data, bool badCrc = false) {
  Bytes out;
  out.reserve(12 + data.size());
  test::PutBE32(out, static_cast<std::uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(type[static_cast<std::size_t>(i)]));
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  if (badCrc) crc ^= 1;
  test::PutBE32(out, static_cast<std::uint32_t>(crc));
  return out;
}

inline Bytes IhdrData(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType,
                      std::uint8_t interlace = 0, std::uint8_t compression = 0, std::uint8_t filter = 0) {
  Bytes d;
  test::PutBE32(d, w);
  test::PutBE32(d, h);
  d.push_back(depth);
  d.push_back(colorType);
  d.push_back(compression);
  d.push_back(filter);
  d.push_back(interlace);
  return d;
}

inline Bytes Gama(std::uint32_t g) {
  Bytes d;
  test::PutBE32(d, g);
  return d;
}

inline int SamplesPerPixel(std::uint8_t colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

inline std::uint8_t PaethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Applies filter `type` to a raw row (bytes after the filter byte) given the raw prior row.
inline Bytes FilterRow(std::uint8_t type, const Bytes& raw, const Bytes& prior, int stride) {
  Bytes out(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int a = i >= static_cast<std::size_t>(stride) ? raw[i - stride] : 0;
    const int b = prior[i];
    const int c = i >= static_cast<std::size_t>(stride) ? prior[i - stride] : 0;
    int pred = 0;
    switch (type) {
      case 1: pred = a; break;
      case 2: pred = b; break;
      case 3: pred = (a + b) / 2; break;
      case 4: pred = PaethOf(a, b, c); break;
      default: break;
    }
    out[i] = static_cast<std::uint8_t>(raw[i] - pred);
  }
  return out;
}

// A picture as samples: Width x Height pixels of SamplesPerPixel(ColorType) samples,
// each below 2^Depth.
struct Image {
  std::uint32_t Width = 0, Height = 0;
  std::uint8_t Depth = 8, ColorType = 2;
  std::vector<std::uint16_t> Samples;  // row by row, pixel by pixel

  std::uint16_t At(std::uint32_t x, std::uint32_t y, int s) const {
    return Samples[(std::size_t{y} * Width + x) * SamplesPerPixel(ColorType) + s];
  }
};

// Packs pixels [x0, x0 + step, ...) of row y into PNG row bytes.
inline Bytes PackRow(const Image& img, std::uint32_t y, std::uint32_t x0, std::uint32_t step) {
  Bytes out;
  const int spp = SamplesPerPixel(img.ColorType);
  int bitPos = 0;
  std::uint8_t cur = 0;
  for (std::uint32_t x = x0; x < img.Width; x += step) {
    for (int s = 0; s < spp; ++s) {
      const std::uint16_t v = img.At(x, y, s);
      if (img.Depth == 16) {
        test::PutBE16(out, v);
      } else if (img.Depth == 8) {
        out.push_back(static_cast<std::uint8_t>(v));
      } else {
        cur = static_cast<std::uint8_t>(cur | (v << (8 - img.Depth - bitPos)));
        bitPos += img.Depth;
        if (bitPos == 8) {
          out.push_back(cur);
          cur = 0;
          bitPos = 0;
        }
      }
    }
  }
  if (bitPos != 0) out.push_back(cur);
  return out;
}

inline int StrideOf(const Image& img) {
  return std::max(1, SamplesPerPixel(img.ColorType) * img.Depth / 8);
}

// Chooses the filter of a row: (pass 0 for straight images or 1..7, row index in pass).
using FilterChoice = std::function<std::uint8_t(int pass, std::uint32_t row)>;

inline FilterChoice Always(std::uint8_t type) {
  return [type](int, std::uint32_t) { return type; };
}
// Cycles through None, Sub, Up, Average, Paeth.
inline FilterChoice Cycle() {
  return [](int pass, std::uint32_t row) { return static_cast<std::uint8_t>((row + pass) % 5); };
}

// The filtered, uncompressed image data (filter bytes included).
inline Bytes RawImageData(const Image& img, bool interlaced, const FilterChoice& filter) {
  Bytes out;
  const int stride = StrideOf(img);
  auto emit = [&](int pass, std::uint32_t y0, std::uint32_t ystep, std::uint32_t x0, std::uint32_t xstep) {
    if (x0 >= img.Width) return;
    Bytes prior;
    std::uint32_t n = 0;
    for (std::uint32_t y = y0; y < img.Height; y += ystep, ++n) {
      const Bytes raw = PackRow(img, y, x0, xstep);
      if (prior.empty()) prior.assign(raw.size(), 0);
      const std::uint8_t type = filter(pass, n);
      out.push_back(type);
      const Bytes f = FilterRow(type, raw, prior, stride);
      out.insert(out.end(), f.begin(), f.end());
      prior = raw;
    }
  };
  if (!interlaced) {
    emit(0, 0, 1, 0, 1);
  } else {
    static const std::uint32_t passes[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                               {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    for (int p = 0; p < 7; ++p) emit(p + 1, passes[p][0], passes[p][1], passes[p][2], passes[p][3]);
  }
  return out;
}

inline Bytes Deflate(const Bytes& raw, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

// Splits data into IDAT chunks at the given sizes (the rest goes into a last chunk).
inline Bytes IdatChunks(const Bytes& z, const std::vector<std::size_t>& sizes) {
  Bytes out;
  std::size_t pos = 0;
  for (std::size_t s : sizes) {
    s = std::min(s, z.size() - pos);
    const Bytes part(z.begin() + static_cast<std::ptrdiff_t>(pos), z.begin() + static_cast<std::ptrdiff_t>(pos + s));
    const Bytes c = Chunk("IDAT", part);
    out.insert(out.end(), c.begin(), c.end());
    pos += s;
  }
  if (pos < z.size() || sizes.empty()) {
    const Bytes part(z.begin() + static_cast<std::ptrdiff_t>(pos), z.end());
    const Bytes c = Chunk("IDAT", part);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A whole file: signature, IHDR, `before` chunks, IDAT run, `after` chunks, IEND.
struct PngOptions {
  bool Interlaced = false;
  FilterChoice Filter = Cycle();
  std::vector<std::size_t> IdatSizes;  // empty: one IDAT chunk
  Bytes Before;                        // chunks between IHDR and the IDAT run
  Bytes After;                         // chunks between the IDAT run and IEND
  int Level = 6;
};

inline Bytes EncodePng(const Image& img, const PngOptions& o = {}) {
  Bytes out = kSignature;
  Append(out, Chunk("IHDR", IhdrData(img.Width, img.Height, img.Depth, img.ColorType, o.Interlaced ? 1 : 0)));
  Append(out, o.Before);
  Append(out, IdatChunks(Deflate(RawImageData(img, o.Interlaced, o.Filter), o.Level), o.IdatSizes));
  Append(out, o.After);
  Append(out, Chunk("IEND", {}));
  return out;
}

// A picture with varied samples (a deterministic pattern that exercises every filter).
inline Image Pattern(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType,
                     std::uint32_t seed = 1) {
  Image img;
  img.Width = w;
  img.Height = h;
  img.Depth = depth;
  img.ColorType = colorType;
  const int spp = SamplesPerPixel(colorType);
  const std::uint32_t max = depth == 16 ? 0xFFFF : (1u << depth) - 1;
  img.Samples.resize(std::size_t{w} * h * spp);
  std::uint32_t state = seed * 2654435761u + 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        state = state * 1103515245u + 12345u;
        // Smooth gradients mixed with noise, so that every predictor has work.
        const std::uint32_t smooth = (x * 37 + y * 23 + static_cast<std::uint32_t>(s) * 91) * (max / 64 + 1);
        const std::uint32_t v = (state >> 16) % 4 == 0 ? (state >> 8) : smooth;
        img.Samples[(std::size_t{y} * w + x) * spp + s] = static_cast<std::uint16_t>(v % (max + 1));
      }
  return img;
}

}  // namespace morvane::pngtest
