// Loading and playing each placeable corpus metafile at its display size, beside decoding
// a PNG file and a Windows bitmap file of the same pixel size.
//   metafile_bench                      Google Benchmark runs
//   metafile_bench --peak FILE          one load and play in this process; prints the peak
//                                       resident size
//   metafile_bench --peak-bmp W H       the same for decoding a bitmap file of that size
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "Bitmap.h"
#include "GraphicEx.h"
#include "Metafile.h"

namespace {

using namespace morvane;

// A file that cannot be opened gives an empty vector, with no error here; the loader then has to
// deal with empty input.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bitmap takes its size from the loaded metafile, so loading must come first. The rectangle
// covers the whole bitmap, so the picture is played at its own display size.
void LoadAndPlay(const std::vector<std::uint8_t>& bytes, TBitmap& bitmap) {
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  TMetafile metafile;
  metafile.LoadFromStream(stream);
  bitmap.SetHeight(metafile.Height());
  bitmap.SetWidth(metafile.Width());
  metafile.Draw(bitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
}

// A 24-bit Windows bitmap file of the given size with a gradient, as a photo-like peer.
std::vector<std::uint8_t> BitmapFileOfSize(std::int32_t w, std::int32_t h) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (std::int32_t x = 0; x < w; ++x) {
      // Rows of a 24-bit bitmap hold blue, green, red. The pixel at x = 3, y = 5 is stored as 3,
      // 5, 8, and PngFileOfSize writes the same colour as 8, 5, 3. The casts wrap the values at
      // 256, so the gradient repeats in larger pictures.
      row[3 * x] = static_cast<std::uint8_t>(x);
      row[3 * x + 1] = static_cast<std::uint8_t>(y);
      row[3 * x + 2] = static_cast<std::uint8_t>(x + y);
    }
  }
  TMemoryStream out;
  b.SaveToStream(out);
  return out.Data();
}

// The same gradient as an 8-bit RGB PNG (rows unfiltered, default compression).
std::vector<std::uint8_t> PngFileOfSize(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(h) * (3 * static_cast<std::size_t>(w) + 1));
  for (std::int32_t y = 0; y < h; ++y) {
    // Each PNG row starts with its filter type; 0 means unfiltered. This is the extra byte per row
    // in the reserve above.
    raw.push_back(0);
    for (std::int32_t x = 0; x < w; ++x) {
      raw.push_back(static_cast<std::uint8_t>(x + y));
      raw.push_back(static_cast<std::uint8_t>(y));
      raw.push_back(static_cast<std::uint8_t>(x));
    }
  }
  // compressBound gives the worst-case size for the buffer. compress2 replaces packedSize with the
  // length actually written, and the resize then cuts off the unused tail.
  uLongf packedSize = compressBound(raw.size());
  std::vector<std::uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), raw.size(), Z_DEFAULT_COMPRESSION);
  packed.resize(packedSize);
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // PNG stores integers with the high byte first: 256 becomes 0, 0, 1, 0.
  const auto put32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    put32(static_cast<std::uint32_t>(data.size()));
    // The length field counts the data alone, while the CRC covers the type and the data. So the
    // start is noted after the length has been written. For IEND the length is 0 and the CRC runs
    // over the four type letters.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
  // These bytes complete the 13-byte header: 8 bits per sample, colour type 2 for RGB, then the
  // standard compression and filter methods and no interlacing. They must match the raw rows built
  // above.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

void DecodePng(const std::vector<std::uint8_t>& bytes) {
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  TPNGGraphic png;
  png.LoadFromStream(stream);
  benchmark::DoNotOptimize(png.ConstScanLine(0));
}

void DecodeBitmap(const std::vector<std::uint8_t>& bytes) {
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  TBitmap b;
  b.LoadFromStream(stream);
  benchmark::DoNotOptimize(b.ConstScanLine(0));
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Each metafile that loads gives three benchmarks, for the metafile itself and for a PNG and a
// bitmap of the same size. The names carry the file stem and the size, so related results can be
// matched.
void RegisterAll() {
  const std::string dir = std::string(MORVANE_CORPUS_DIR) + "/wmf/placeable";
  if (!std::filesystem::is_directory(dir)) return;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps the benchmark order the same between
  // runs.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    // The benchmarks run after this function has returned, so their lambdas hold the bytes through
    // a shared pointer copy. A reference to a local would dangle by then.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(ReadFile(path.string()));
    TReadOnlyMemoryStream stream(bytes->data(), bytes->size());
    // The trial load supplies the size for the names and peers. A file that throws is reported on
    // stderr and skipped before anything is registered for it.
    TMetafile probe;
    try {
      probe.LoadFromStream(stream);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.string().c_str(), e.what());
      continue;
    }
    const std::int32_t w = probe.Width(), h = probe.Height();
    const std::string name = path.stem().string() + "/" + std::to_string(w) + "x" + std::to_string(h);
    benchmark::RegisterBenchmark(("metafile/" + name).c_str(), [bytes](benchmark::State& state) {
      for (auto _ : state) {
        // A new bitmap per iteration puts the allocation of its pixels into the time, as in the
        // PNG and bitmap peers, which also create their objects anew.
        TBitmap bitmap;
        LoadAndPlay(*bytes, bitmap);
        benchmark::DoNotOptimize(bitmap.ConstScanLine(0));
      }
    })->Unit(benchmark::kMillisecond);
    // The peer files are encoded here, during registration, so the cost of making them is not in
    // any timing.
    auto png = std::make_shared<std::vector<std::uint8_t>>(PngFileOfSize(w, h));
    benchmark::RegisterBenchmark(("png24/" + name).c_str(), [png](benchmark::State& state) {
      for (auto _ : state) DecodePng(*png);
    })->Unit(benchmark::kMillisecond);
    auto bmp = std::make_shared<std::vector<std::uint8_t>>(BitmapFileOfSize(w, h));
    benchmark::RegisterBenchmark(("bmp24/" + name).c_str(), [bmp](benchmark::State& state) {
      for (auto _ : state) DecodeBitmap(*bmp);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--peak") == 0) {
    // Taken before the file is read, so the growth up to the printed peak includes the file bytes,
    // the loaded metafile and the bitmap. Both peak modes return before RegisterAll, whose peer
    // pictures would otherwise raise the process-wide mark.
    const long before = PeakKiB();
    const auto bytes = ReadFile(argv[2]);
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    TMetafile metafile;
    metafile.LoadFromStream(stream);
    TBitmap bitmap;
    bitmap.SetSize(metafile.Width(), metafile.Height());
    metafile.Draw(bitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
    std::printf("%dx%d metafile peak %ld KiB, before %ld KiB\n", metafile.Width(), metafile.Height(), PeakKiB(), before);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--peak-bmp") == 0) {
    const std::int32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const auto file = BitmapFileOfSize(w, h);  // made before measuring: only the decode counts
    const long before = PeakKiB();
    DecodeBitmap(file);
    std::printf("%dx%d bmp24 peak %ld KiB, before %ld KiB\n", w, h, PeakKiB(), before);
    return 0;
  }
  // The benchmarks depend on the files found, so they must be registered before
  // RunSpecifiedBenchmarks looks for them.
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
