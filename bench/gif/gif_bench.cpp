// Decoding a 2048 x 1536 256-colour GIF, plain and interlaced, with TGIFGraphic and with
// giflib's DGifSlurp in the same run. The pictures are made at start-up with giflib's
// encoder: smooth shading with grain, as a photograph reduced to 256 colours looks.
//
//   gif_bench [benchmark options]         timings
//   gif_bench --write DIR                 writes the two GIF files into DIR
//   gif_bench --peak morvane|giflib FILE  decodes FILE once; prints the peak memory that
//                                         the decode added, in KiB
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "GraphicEx.h"
#include "Streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kWidth = 2048;
constexpr int kHeight = 1536;

// giflib takes a return value other than the requested length as a write error, so the full length
// is reported once the vector has grown.
int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// The pixels are computed first and then encoded through WriteToVector into the returned vector.
Bytes MakePicture(bool interlaced) {
  Bytes pixels(static_cast<std::size_t>(kWidth) * kHeight);
  std::mt19937 rng(1234);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The terms keep the value between about -4 and 230, and the mask below brings it into a
      // byte. At x = 0, y = 0 the sines are 0, which leaves 96 plus grain of 0 to 2. The generator
      // has a fixed seed, so the picture is the same in every run.
      const double v = 96 + 60 * std::sin(x / 97.0) * std::cos(y / 131.0) + 40 * std::sin((x + y) / 53.0) +
                       x / 64.0 + (rng() % 3);
      pixels[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(static_cast<int>(v) & 0xFF);
    }
  Bytes file;
  int error = 0;
  GifFileType* gif = EGifOpen(&file, WriteToVector, &error);
  if (!gif) throw std::runtime_error("EGifOpen");
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i / 2)};
  // giflib accepts a colour map only when its size is a power of two, which 256 is. The map
  // belongs to this function, which frees it below; the encoder works with its own copy.
  ColorMapObject* map = GifMakeMapObject(256, colors);
  // The version has to be set before the screen descriptor, because that call writes the file
  // signature.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_ERROR ||
      EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, interlaced, nullptr) == GIF_ERROR)
    throw std::runtime_error("EGifPut...Desc");
  // Interlaced data is stored pass by pass.
  const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  if (interlaced) {
    // giflib stores lines in the order it receives them, so the caller must do the interlacing.
    // For 1536 rows the passes send 192, 192, 384 and 768 lines, which adds up to the whole
    // picture.
    for (auto& p : passes)
      for (int y = p[0]; y < kHeight; y += p[1])
        EGifPutLine(gif, pixels.data() + static_cast<std::size_t>(y) * kWidth, kWidth);
  } else {
    EGifPutLine(gif, pixels.data(), kWidth * kHeight);
  }
  GifFreeMapObject(map);
  // Closing writes the GIF trailer into the vector, so it must come before the return.
  EGifCloseFile(gif, &error);
  return file;
}

// The first call builds both pictures, whichever one is asked for. The benchmarks therefore call
// it ahead of their timed loops.
const Bytes& Picture(bool interlaced) {
  static const Bytes plain = MakePicture(false);
  static const Bytes inter = MakePicture(true);
  return interlaced ? inter : plain;
}

struct TMemoryInput {
  const Bytes* Data;
  std::size_t Pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buf, int length) {
  auto* in = static_cast<TMemoryInput*>(gif->UserData);
  // Pos never passes the end of the data, so the subtraction cannot wrap. Near the end fewer bytes
  // are returned, and giflib sees the short count as a failed read.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), in->Data->size() - in->Pos);
  std::memcpy(buf, in->Data->data() + in->Pos, n);
  in->Pos += n;
  return static_cast<int>(n);
}

void DecodeGiflib(const Bytes& file) {
  // DGifOpen already reads the header through this object, and DGifSlurp goes on using it, so it
  // must live until the file is closed.
  TMemoryInput input{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, ReadFromMemory, &error);
  if (!gif || DGifSlurp(gif) != GIF_OK) throw std::runtime_error("DGifSlurp");
  // The raster belongs to the GifFileType and is freed by DGifCloseFile, so it has to be used
  // before that call.
  benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
  DGifCloseFile(gif, &error);
}

void DecodeMorvane(const Bytes& file) {
  morvane::TReadOnlyMemoryStream stream(file.data(), file.size());
  morvane::TGIFGraphic gif;
  gif.LoadFromStream(stream);
  benchmark::DoNotOptimize(gif.ConstScanLine(0));
}

void BM_Morvane(benchmark::State& state) {
  const Bytes& file = Picture(state.range(0) != 0);
  for (auto _ : state) DecodeMorvane(file);
  // Throughput counts decoded pixels at one byte each, 2048 * 1536 = 3145728 per iteration, and
  // not the compressed size. BM_Giflib counts the same way, so the rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_Giflib(benchmark::State& state) {
  const Bytes& file = Picture(state.range(0) != 0);
  for (auto _ : state) DecodeGiflib(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

// From a file, as the converter reads it: TFileStream beside giflib's own file input.
void BM_MorvaneFile(benchmark::State& state) {
  const std::string path = "/tmp/morvane-gif-bench.gif";
  {
    // The file is written and closed before the timed loop, so the loop measures reading and
    // decoding. It stays on disk afterwards for BM_GiflibFile.
    morvane::TFileStream out(path, morvane::fmCreate);
    out.WriteBuffer(Picture(false).data(), Picture(false).size());
    out.Close();
  }
  for (auto _ : state) {
    morvane::TGIFGraphic gif;
    gif.LoadFromFile(path);
    benchmark::DoNotOptimize(gif.ConstScanLine(0));
  }
}

void BM_GiflibFile(benchmark::State& state) {
  // This is the path that BM_MorvaneFile writes, so that benchmark has to have run before this
  // one; the registration order below provides for it.
  const std::string path = "/tmp/morvane-gif-bench.gif";
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) throw std::runtime_error("DGifSlurp");
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
}

BENCHMARK(BM_Morvane)->ArgName("interlaced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Giflib)->ArgName("interlaced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MorvaneFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibFile)->Unit(benchmark::kMillisecond);

// On Linux ru_maxrss is in KiB. It is a high-water mark for the whole process and does not fall
// when memory is freed, which is why --peak decodes once per process.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Bytes ReadFile(const char* path) {
  morvane::TFileStream in(path, morvane::fmOpenRead);
  Bytes data(static_cast<std::size_t>(in.Size()));
  in.ReadBuffer(data.data(), data.size());
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") {
    for (bool interlaced : {false, true}) {
      const std::string path = std::string(argv[2]) + (interlaced ? "/interlaced.gif" : "/plain.gif");
      morvane::TFileStream out(path, morvane::fmCreate);
      out.WriteBuffer(Picture(interlaced).data(), Picture(interlaced).size());
      out.Close();
      std::printf("%s: %zu bytes\n", path.c_str(), Picture(interlaced).size());
    }
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--peak") {
    const Bytes file = ReadFile(argv[3]);
    // The mark is taken after the file has been read, so its buffer is already included. If the
    // mark goes from 10000 to 13072 KiB, the line printed says 3072. Picture is not called on this
    // path, so building the test pictures cannot raise the mark beforehand.
    const long before = PeakKiB();
    // Any name other than giflib selects TGIFGraphic.
    if (std::string(argv[2]) == "giflib") DecodeGiflib(file);
    else DecodeMorvane(file);
    std::printf("%s: peak added %ld KiB (file %zu KiB)\n", argv[2], PeakKiB() - before, file.size() / 1024);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
