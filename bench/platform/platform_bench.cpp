// The averaging stretch, icon writing and Windows-bitmap reading, each beside the memcpy
// (and file read) it is measured against, in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

#include "Bitmap.h"
#include "ImageList.h"
#include "PkToIconConverter.h"
#include "Stretch.h"

using namespace morvane;

namespace {

constexpr std::int32_t kW = 4096, kH = 3072;

// A picture with some structure, so that nothing is uniform.
void Paint(TBitmap& b) {
  for (std::int32_t y = 0; y < b.Height(); ++y) {
    std::uint8_t* row = b.ScanLine(y);
    // The index runs over bytes and not pixels, so the same loop fills any pixel format. Byte 10
    // of row 20 gets 70 + 260 = 330, which the cast reduces to 74.
    for (std::size_t i = 0; i < b.RowBytes(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + y * 13);
  }
}

// The enum value is the index, so a format passed here must be below 9. Each bitmap is painted on
// first use and kept until the program ends, so the returned reference stays valid.
TBitmap& Source(TPixelFormat f) {
  static std::unique_ptr<TBitmap> cache[9];
  auto& b = cache[f];
  if (!b) {
    b = std::make_unique<TBitmap>();
    b->SetPixelFormat(f);
    b->SetSize(kW, kH);
    Paint(*b);
  }
  return *b;
}

void BM_MemcpySource32(benchmark::State& state) {
  const TBitmap& src = Source(pfDevice);
  // The copy takes the pixels as one block from row 0, which requires the rows to lie one after
  // another at rising addresses.
  const std::size_t n = src.RowBytes() * kH;
  std::vector<std::uint8_t> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.ConstScanLine(0), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemcpySource32)->Unit(benchmark::kMillisecond);

void BM_Stretch(benchmark::State& state) {
  const auto format = static_cast<TPixelFormat>(state.range(0));
  const std::int32_t size = static_cast<std::int32_t>(state.range(1));
  const TBitmap& src = Source(format);
  TBitmap dst;
  // The target is sized once and overwritten by every iteration, so its allocation is not timed.
  dst.SetSize(size, size);
  for (auto _ : state) {
    StretchHalftone(dst, src);
    benchmark::DoNotOptimize(dst.ConstScanLine(0));
  }
}
BENCHMARK(BM_Stretch)
    ->ArgNames({"format", "size"})
    ->Args({pfDevice, 32})
    ->Args({pfDevice, 256})
    ->Args({pf24bit, 32})
    ->Args({pf8bit, 32})
    ->Unit(benchmark::kMillisecond);

void BM_SaveIconFile(benchmark::State& state) {
  const std::int32_t size = static_cast<std::int32_t>(state.range(0));
  // The process id in the name keeps runs at the same time out of each other's directory.
  const std::string dir = std::filesystem::temp_directory_path() / ("morvane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TBitmap picture;
  picture.SetSize(640, 480);
  Paint(picture);
  TPic2Icon converter(dir + "/p.bmp");
  converter.SetIconWidth(size);
  converter.SetIconHeight(size);
  // Every iteration writes the same icon file again, so the time includes file output. The
  // directory can go only after the loop.
  for (auto _ : state) converter.SaveIconFile(picture, dir + "/p.ico");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveIconFile)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

// An empty name means that the file has not been written yet. The first call saves the 24-bit
// source, and later calls return the path, so both reading benchmarks use the same file.
const std::string& BmpFile() {
  static std::string name;
  if (name.empty()) {
    name = std::filesystem::temp_directory_path() / ("morvane-bench-" + std::to_string(::getpid()) + ".bmp");
    Source(pf24bit).SaveToFile(name);
  }
  return name;
}

// The floor: reading the file's bytes and one memcpy of them.
void BM_ReadFilePlusMemcpy(benchmark::State& state) {
  const std::string& name = BmpFile();
  const auto size = std::filesystem::file_size(name);
  std::vector<std::uint8_t> buf(size), copy(size);
  for (auto _ : state) {
    // Opening and closing are inside the loop because LoadFromFile, the peer, starts from a path
    // too. The buffers are allocated once outside.
    std::FILE* f = std::fopen(name.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(buf.data(), 1, size, f));
    std::fclose(f);
    std::memcpy(copy.data(), buf.data(), size);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadFilePlusMemcpy)->Unit(benchmark::kMillisecond);

void BM_ReadBmp24(benchmark::State& state) {
  const std::string& name = BmpFile();
  for (auto _ : state) {
    TBitmap b;
    b.LoadFromFile(name);
    benchmark::DoNotOptimize(b.ConstScanLine(0));
  }
}
BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The file is shared by two benchmarks, so it is removed here, after the runs, and not by either
  // of them.
  std::remove(BmpFile().c_str());
  return 0;
}
