#pragma once
// Helpers for the JPEG tests: fixtures made with libjpeg's compressor, djpeg run at test
// time as the reference, and a small reader for the bitmap files that djpeg writes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Graphics.h"

namespace morvane::jpegtest {

// What a fixture is made of.
struct TFixture {
  int width = 64;
  int height = 48;
  J_COLOR_SPACE input = JCS_RGB;       // JCS_RGB, JCS_GRAYSCALE, JCS_CMYK or JCS_UNKNOWN
  int components = 3;                  // samples per input pixel
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // colour space in the file; JCS_UNKNOWN: libjpeg's choice
  bool progressive = false;
  bool fullChroma = false;             // 4:4:4 instead of 4:2:0
  unsigned restartInterval = 0;        // in MCUs
  bool adobeMarker = true;             // only for four components
  int quality = 85;
};

// Deterministic test picture: gradients with some detail, so that dithering, smoothing
// and the transform all have something to do.
inline std::uint8_t Sample(int x, int y, int c) {
  const int v = (c == 0) ? x * 5 + y : (c == 1) ? y * 4 + 3 * x : (c == 2) ? ((x * y) ^ (x + 2 * y) * 7) : (x + y) * 3;
  return static_cast<std::uint8_t>(v & 0xFF);
}

inline std::vector<std::uint8_t> MakeJpeg(const TFixture& f) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(f.width);
  cinfo.image_height = static_cast<JDIMENSION>(f.height);
  cinfo.input_components = f.components;
  cinfo.in_color_space = f.input;
  jpeg_set_defaults(&cinfo);
  if (f.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, f.stored);
  jpeg_set_quality(&cinfo, f.quality, TRUE);
  if (f.fullChroma)
    for (int i = 0; i < cinfo.num_components; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  if (f.progressive) jpeg_simple_progression(&cinfo);
  cinfo.restart_interval = f.restartInterval;
  if (f.components == 4) cinfo.write_Adobe_marker = f.adobeMarker ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(f.width) * f.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < f.width; ++x)
      for (int c = 0; c < f.components; ++c) row[static_cast<std::size_t>(x) * f.components + c] = Sample(x, y, c);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> result(out, out + outSize);
  std::free(out);
  return result;
}

inline bool HaveDjpeg() { return std::system("command -v djpeg >/dev/null 2>&1") == 0; }

// djpeg's output for a file (its exit status is ignored: warnings make it 2).
inline std::vector<std::uint8_t> RunDjpeg(const std::string& args, const std::string& file) {
  const std::string command = "djpeg " + args + " '" + file + "' 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run djpeg");
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) data.insert(data.end(), buffer, buffer + n);
  pclose(p);
  return data;
}

// An uncompressed bitmap file as djpeg writes it: rows top first, without padding.
struct TReference {
  int width = 0, height = 0, bitsPerPixel = 0;
  TPalette palette;
  std::vector<std::vector<std::uint8_t>> rows;
};

inline std::uint32_t Le(const std::vector<std::uint8_t>& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d.at(at + static_cast<std::size_t>(i));
  return v;
}

inline TReference ParseBmp(const std::vector<std::uint8_t>& d) {
  TReference r;
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return r;
  const std::uint32_t offset = Le(d, 10, 4), header = Le(d, 14, 4);
  r.width = static_cast<int>(Le(d, 18, 4));
  const int height = static_cast<int>(Le(d, 22, 4));
  r.height = height < 0 ? -height : height;
  r.bitsPerPixel = static_cast<int>(Le(d, 28, 2));
  if (r.bitsPerPixel <= 8) {
    std::uint32_t used = Le(d, 46, 4);
    if (used == 0) used = 1u << r.bitsPerPixel;
    for (std::uint32_t i = 0; i < used; ++i) {
      const std::size_t at = 14 + header + 4 * i;
      r.palette.push_back({d.at(at + 2), d.at(at + 1), d.at(at), 0});
    }
  }
  const std::size_t rowBytes = ((static_cast<std::size_t>(r.width) * r.bitsPerPixel + 31) / 32) * 4;
  const std::size_t used = static_cast<std::size_t>(r.width) * r.bitsPerPixel / 8;
  r.rows.resize(static_cast<std::size_t>(r.height));
  for (int y = 0; y < r.height; ++y) {
    const int fileRow = height < 0 ? y : r.height - 1 - y;
    const std::size_t at = offset + rowBytes * static_cast<std::size_t>(fileRow);
    if (at + used > d.size()) return TReference{};
    r.rows[static_cast<std::size_t>(y)].assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                                               d.begin() + static_cast<std::ptrdiff_t>(at + used));
  }
  return r;
}

}  // namespace morvane::jpegtest
