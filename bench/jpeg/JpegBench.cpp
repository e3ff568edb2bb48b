// Decoding large JPEGs through TJPEGImage against a plain libjpeg decode with the same
// parameters (floating-point transform, block smoothing, fancy upsampling; 236 colours
// for grayscale), both from the same bytes in memory. The pictures are made here with
// libjpeg's compressor: 4096 x 3072 baseline 4:2:0 colour, the same progressive, and
// grayscale.
//
// Run each benchmark alone to read its peak memory: bench/jpeg/run.sh BUILD_DIR.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

#include <jpeglib.h>

#include "JpegImage.h"

namespace {

constexpr int kWidth = 4096;
constexpr int kHeight = 3072;

enum TKind { kBaseline = 0, kProgressive = 1, kGray = 2 };

// A photo-like picture: smooth gradients with a little noise, quality 90.
std::vector<std::uint8_t> MakePicture(TKind kind) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  const int components = kind == kGray ? 1 : 3;
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = components;
  cinfo.in_color_space = kind == kGray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (kind == kProgressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth) * components);
  std::uint32_t noise = 12345;
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < components; ++c) {
        noise = noise * 1103515245u + 12345u;
        const int base = c == 0 ? x / 16 + y / 24 : c == 1 ? (x + y) / 28 : 255 - x / 20;
        row[static_cast<std::size_t>(x) * components + c] =
            static_cast<std::uint8_t>((base + static_cast<int>((noise >> 16) & 15)) & 0xFF);
      }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> result(out, out + size);
  std::free(out);
  return result;
}

const std::vector<std::uint8_t>& Picture(TKind kind) {
  static std::vector<std::uint8_t> pictures[3];
  if (pictures[kind].empty()) pictures[kind] = MakePicture(kind);
  return pictures[kind];
}

void ReportPeak(benchmark::State& state, std::size_t inputBytes) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["file_MiB"] = static_cast<double>(inputBytes) / (1024.0 * 1024.0);
}

void BM_TJPEGImage(benchmark::State& state) {
  const auto& data = Picture(static_cast<TKind>(state.range(0)));
  for (auto _ : state) {
    morvane::TReadOnlyMemoryStream stream(data.data(), data.size());
    morvane::TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    morvane::TBitmap bitmap;
    jpeg.AssignTo(bitmap);
    benchmark::DoNotOptimize(bitmap.ConstScanLine(kHeight - 1));
  }
  ReportPeak(state, data.size());
}

// The peer: libjpeg's own memory source and a plain output buffer.
void BM_PlainLibjpeg(benchmark::State& state) {
  const auto& data = Picture(static_cast<TKind>(state.range(0)));
  for (auto _ : state) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), data.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_block_smoothing = TRUE;
    if (cinfo.out_color_space == JCS_GRAYSCALE) {
      cinfo.quantize_colors = TRUE;
      cinfo.desired_number_of_colors = 236;
    }
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    // Uninitialised, as the bitmap's storage is when a decoder fills all of it.
    auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes * cinfo.output_height);
    std::vector<JSAMPROW> rows(cinfo.output_height);
    for (JDIMENSION y = 0; y < cinfo.output_height; ++y) rows[y] = pixels.get() + rowBytes * y;
    while (cinfo.output_scanline < cinfo.output_height)
      jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.get());
  }
  ReportPeak(state, data.size());
}

void Kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("kind")->Arg(kBaseline)->Arg(kProgressive)->Arg(kGray)->Unit(benchmark::kMillisecond);
  b->MinTime(0.5);
  // On a shared machine the fastest repetition is the one least disturbed by others.
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(BM_TJPEGImage)->Apply(Kinds);
BENCHMARK(BM_PlainLibjpeg)->Apply(Kinds);

}  // namespace

BENCHMARK_MAIN();
