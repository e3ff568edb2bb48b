// Row conversion of a 4096-pixel row, each beside a memcpy of the same target row. At the
// end the run prints every conversion's time as a ratio to its memcpy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GraphicColor.h"

namespace morvane {
namespace {

constexpr std::uint32_t kWidth = 4096;

// The two byte sizes must fit what a row conversion touches, because Convert allocates its buffers
// from them. targetBytes also picks the memcpy peer, so it is the full target row even where the
// mask selects fewer pixels.
struct RowCase {
  const char* name;
  TColorLayout source;
  unsigned s;
  TColorLayout target;
  unsigned t;
  TRowFlags sourceFlags;
  TRowFlags targetFlags;
  std::uint8_t mask;
  std::size_t sourceBytes;
  std::size_t targetBytes;
};

// Source sizes count the pixels that the mask selects. Mask 0x55 has four of eight bits set, so
// 2048 RGB pixels take 4096 * 3 / 2 = 6144 bytes. Mask 0x88 has two, so 1024 grey pixels of 2 bits
// take 4096 / 16 = 256 bytes.
const RowCase kCases[] = {
    {"RGB8_to_BGR8", lyRGB, 8, lyBGR, 8, {}, {}, 0xFF, kWidth * 3, kWidth * 3},
    {"RGBA8_to_BGRA8_gamma", lyRGBA, 8, lyBGRA, 8, {}, rfGamma, 0xFF, kWidth * 4, kWidth * 4},
    {"RGBA8_to_BGRA8", lyRGBA, 8, lyBGRA, 8, {}, {}, 0xFF, kWidth * 4, kWidth * 4},
    {"RGB8_to_BGR8_gamma", lyRGB, 8, lyBGR, 8, {}, rfGamma, 0xFF, kWidth * 3, kWidth * 3},
    {"RGB16_swapped_to_BGR8", lyRGB, 16, lyBGR, 8, rfSwapBytes, {}, 0xFF, kWidth * 6, kWidth * 3},
    {"Gray2_to_4", lyGray, 2, lyGray, 4, {}, {}, 0xFF, kWidth / 4, kWidth / 2},
    {"Indexed8_block_copy", lyIndexed, 8, lyIndexed, 8, {}, {}, 0xFF, kWidth, kWidth},
    {"Adam7_pass_55_RGB8_to_BGR8", lyRGB, 8, lyBGR, 8, {}, {}, 0x55, kWidth * 3 / 2, kWidth * 3},
    {"Adam7_pass_AA_Indexed8", lyIndexed, 8, lyIndexed, 8, {}, {}, 0xAA, kWidth / 2, kWidth},
    {"Adam7_pass_88_Gray2_to_4", lyGray, 2, lyGray, 4, {}, {}, 0x88, kWidth / 16, kWidth / 2},
};

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  // The fixed seed gives the same bytes in every run, so timings of different runs compare the
  // same work.
  std::mt19937 random(1);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(random());
  return v;
}

void Convert(benchmark::State& state, const RowCase& c) {
  TColorManager m;
  m.SetSourceLayout(c.source);
  m.SetTargetLayout(c.target);
  m.SetSourceSampleBits(static_cast<std::uint8_t>(c.s));
  m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
  m.SetSourceFlags(c.sourceFlags);
  m.SetTargetFlags(c.targetFlags);
  const auto source = RandomBytes(c.sourceBytes);
  std::vector<std::uint8_t> target(c.targetBytes);
  // Setup and buffers stay outside this loop, so the time is that of ConvertPixelRow. The two
  // calls after it make the compiler treat the target as read, or it could drop the writes.
  for (auto _ : state) {
    m.ConvertPixelRow(source.data(), target.data(), kWidth, c.mask);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.targetBytes));
}

void Memcpy(benchmark::State& state, std::size_t bytes) {
  const auto source = RandomBytes(bytes);
  std::vector<std::uint8_t> target(bytes);
  for (auto _ : state) {
    // Letting the source pointer escape keeps the compiler from reasoning about the contents and
    // folding the copy.
    benchmark::DoNotOptimize(source.data());
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Registration and the final lookup both build the name here, so the two must keep sharing this
// function.
std::string MemcpyName(std::size_t bytes) { return "memcpy_" + std::to_string(bytes); }

// Console output as usual, keeping each benchmark's CPU time per iteration for the ratios (the machine is shared, so wall time is noisier).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median is reported after the single runs and overwrites their entry;
    // without them the one iteration run stays.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        Times[r.run_name.function_name] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Times;
};

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  using namespace morvane;
  for (const RowCase& c : kCases) {
    // The captured reference points into kCases, which outlives the run. Cases with equal target
    // size register the same memcpy name, and the reporter's map keeps the last time stored under
    // it.
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { Convert(s, c); });
    benchmark::RegisterBenchmark(MemcpyName(c.targetBytes).c_str(),
                                 [bytes = c.targetBytes](benchmark::State& s) { Memcpy(s, bytes); });
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatio to memcpy of the target row (same run):\n");
  for (const RowCase& c : kCases) {
    const auto conv = reporter.Times.find(c.name);
    const auto peer = reporter.Times.find(MemcpyName(c.targetBytes));
    // A benchmark filter can leave out either side; such a case gets no ratio line.
    if (conv == reporter.Times.end() || peer == reporter.Times.end()) continue;
    std::printf("  %-30s %6zu bytes  %7.2fx\n", c.name, c.targetBytes, conv->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
