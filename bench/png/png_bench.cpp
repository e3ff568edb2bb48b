// PNG decoding: the reader against libpng (png_read_image into the file's own layout)
// and against inflating the same IDAT data alone, which is the floor that zlib sets.
// The six 4096 x 3072 pictures are made here, written by libpng with its default filter
// choice and compression level. With --peak-memory the program instead reports, per
// picture, the reader's peak heap (counted through operator new) and, for comparison, the
// peak resident memory a libpng decode adds in a child process; with
// --compare FOLDER it checks the reader pixel by pixel against libpng over a folder.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GraphicEx.h"

// Live and peak bytes taken through operator new, for the reader's own allocations
// (zlib's inflate state, about 7 KiB plus its 32 KiB window, comes through malloc).
static std::size_t g_liveBytes = 0, g_peakBytes = 0;

void* operator new(std::size_t size) {
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  g_liveBytes += size;
  g_peakBytes = std::max(g_peakBytes, g_liveBytes);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_liveBytes -= *reinterpret_cast<std::size_t*>(base);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kWidth = 4096, kHeight = 3072;

struct Picture {
  std::string Name;
  int ColorType, Depth;
  bool Interlaced;
  Bytes File;
  Bytes Idat;             // the concatenated IDAT data
  std::size_t LargestChunk = 0;
};

// Photo-like content: smooth waves with a little noise, different per channel.
std::uint16_t Sample(std::uint32_t x, std::uint32_t y, int channel, std::uint32_t& noise) {
  noise = noise * 1664525u + 1013904223u;
  const double v = 0.5 + 0.3 * std::sin(x / (41.0 + channel * 7)) * std::cos(y / (57.0 - channel * 5)) +
                   0.15 * std::sin((x + y) / 300.0 + channel);
  const double n = static_cast<double>((noise >> 24) % 9) - 4.0;
  return static_cast<std::uint16_t>(std::clamp(v * 65535.0 + n * 256.0, 0.0, 65535.0));
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void FlushNothing(png_structp) {}

Picture MakePicture(const std::string& name, int colorType, int depth, bool interlaced) {
  Picture p{name, colorType, depth, interlaced, {}, {}, 0};
  const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  const std::size_t rowBytes = std::size_t{kWidth} * channels * depth / 8;
  std::vector<Bytes> rows(kHeight, Bytes(rowBytes));
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < channels; ++c) {
        std::uint16_t v = Sample(x, y, c, noise);
        if (colorType == PNG_COLOR_TYPE_RGBA && c == 3) v = static_cast<std::uint16_t>((x * 16) & 0xFFFF);
        if (depth == 16) {
          rows[y][(std::size_t{x} * channels + c) * 2] = static_cast<std::uint8_t>(v >> 8);
          rows[y][(std::size_t{x} * channels + c) * 2 + 1] = static_cast<std::uint8_t>(v);
        } else {
          rows[y][std::size_t{x} * channels + c] = static_cast<std::uint8_t>(v >> 8);
        }
      }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write failed");
  png_set_write_fn(png, &p.File, WriteToVector, FlushNothing);
  png_set_IHDR(png, info, kWidth, kHeight, depth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(256);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i)
      palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7)};
    png_set_PLTE(png, info, palette.data(), 256);
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers(kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y) pointers[y] = rows[y].data();
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);

  // Collect the IDAT data for the inflate floor.
  std::size_t pos = 8;
  while (pos + 12 <= p.File.size()) {
    const std::uint32_t len = (std::uint32_t{p.File[pos]} << 24) | (p.File[pos + 1] << 16) |
                              (p.File[pos + 2] << 8) | p.File[pos + 3];
    p.LargestChunk = std::max<std::size_t>(p.LargestChunk, len);
    if (std::memcmp(&p.File[pos + 4], "IDAT", 4) == 0)
      p.Idat.insert(p.Idat.end(), p.File.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                    p.File.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len));
    pos += 12 + len;
  }
  return p;
}

std::vector<Picture>& Pictures() {
  static std::vector<Picture> pictures = [] {
    std::vector<Picture> v;
    v.push_back(MakePicture("rgb8", PNG_COLOR_TYPE_RGB, 8, false));
    v.push_back(MakePicture("rgba8", PNG_COLOR_TYPE_RGBA, 8, false));
    v.push_back(MakePicture("rgb16", PNG_COLOR_TYPE_RGB, 16, false));
    v.push_back(MakePicture("grey8", PNG_COLOR_TYPE_GRAY, 8, false));
    v.push_back(MakePicture("palette8", PNG_COLOR_TYPE_PALETTE, 8, false));
    v.push_back(MakePicture("rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true));
    return v;
  }();
  return pictures;
}

// ---------------------------------------------------------------------------------------
// The three decoders

// Called, when set, while a decoder's result is still held (the peak-memory probe).
void (*g_whileHeld)() = nullptr;

void DecodeMorvane(const Picture& p) {
  morvane::TReadOnlyMemoryStream stream(p.File.data(), p.File.size());
  morvane::TPNGGraphic png;
  png.LoadFromStream(stream);
  benchmark::DoNotOptimize(png.ConstScanLine(png.Height() - 1));
  if (g_whileHeld) g_whileHeld();
}

struct MemoryReader {
  const Bytes* Data;
  std::size_t Pos;
};
void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (r->Pos + length > r->Data->size()) png_error(png, "read past end");
  std::memcpy(out, r->Data->data() + r->Pos, length);
  r->Pos += length;
}

void DecodeLibpng(const Picture& p) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng read failed");
  }
  MemoryReader reader{&p.File, 0};
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  const std::uint32_t height = png_get_image_height(png, info);
  // The output storage is kept from one decode to the next, as the bitmap's pixel
  // storage is by the platform's pool, so that neither side pays first touches per run.
  static Bytes storage;
  if (storage.size() < rowBytes * height) storage.resize(rowBytes * height);
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = storage.data() + rowBytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  if (g_whileHeld) g_whileHeld();
  png_destroy_read_struct(&png, &info, nullptr);
  benchmark::DoNotOptimize(storage[rowBytes * height - 1]);
}

void InflateOnly(const Picture& p) {
  z_stream z{};
  inflateInit(&z);
  static std::uint8_t out[65536];
  z.next_in = const_cast<Bytef*>(p.Idat.data());
  z.avail_in = static_cast<uInt>(p.Idat.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    result = inflate(&z, Z_NO_FLUSH);
  }
  if (result != Z_STREAM_END) throw std::runtime_error("inflate failed");
  inflateEnd(&z);
  benchmark::DoNotOptimize(out[0]);
}

void Run(benchmark::State& state, void (*decode)(const Picture&), std::size_t index) {
  const Picture& p = Pictures()[index];
  for (auto _ : state) decode(p);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::int64_t{kWidth} * kHeight);
}

// ---------------------------------------------------------------------------------------
// Peak memory

long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

long g_peakKiB = 0;
void NotePeak() { g_peakKiB = std::max({g_peakKiB, StatusKiB("VmHWM:"), StatusKiB("VmRSS:")}); }

// Peak resident memory that one decode adds, in KiB, measured in a child process: the
// larger of the high-water mark and the resident size while the result is still held.
long PeakAdded(void (*decode)(const Picture&), const Picture& p) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFd[0]);
    malloc_trim(0);  // memory the parent freed is not to count as already resident
    std::ofstream("/proc/self/clear_refs") << "5";  // peak := current
    const long before = StatusKiB("VmRSS:");
    g_whileHeld = NotePeak;
    decode(p);
    NotePeak();
    const long added = g_peakKiB - before;
    if (write(pipeFd[1], &added, sizeof added) != sizeof added) _exit(1);
    _exit(0);
  }
  close(pipeFd[1]);
  long added = -1;
  if (read(pipeFd[0], &added, sizeof added) != sizeof added) added = -1;
  close(pipeFd[0]);
  waitpid(child, nullptr, 0);
  return added;
}

void ReportPeakMemory() {
  std::printf("%-16s %12s %12s %14s %16s %12s\n", "picture", "bitmap KiB", "chunk KiB", "reader heap KiB",
              "beyond bitmap KiB", "libpng KiB");
  for (const Picture& p : Pictures()) {
    const long libpng = PeakAdded(DecodeLibpng, p);
    morvane::TReadOnlyMemoryStream stream(p.File.data(), p.File.size());
    const std::size_t base = g_liveBytes;
    g_peakBytes = base;
    morvane::TPNGGraphic png;
    png.LoadFromStream(stream);
    const long peak = static_cast<long>((g_peakBytes - base) / 1024);
    const long bitmap = static_cast<long>(png.RowBytes() * static_cast<std::size_t>(png.Height()) / 1024);
    std::printf("%-16s %12ld %12ld %14ld %16ld %12ld\n", p.Name.c_str(), bitmap, static_cast<long>(p.LargestChunk / 1024),
                peak, peak - bitmap, libpng);
  }
}

// ---------------------------------------------------------------------------------------
// Differential check: every pixel of every readable file in a folder, the reader against
// libpng. libpng expands palettes and low depths to 8-bit RGB; 16-bit samples are reduced
// here by the reader's rule (the truncated quotient v * 255 / 65535), and where the reader
// applies the file's gamma, its gamma table is applied to libpng's result.

// The picture as 8-bit RGB rows through libpng, or false when libpng refuses it.
bool DecodeRgbWithLibpng(const Bytes& file, std::vector<Bytes>& rgb) {
  png_structp lib = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(lib);
  std::vector<Bytes>* out = &rgb;
  if (setjmp(png_jmpbuf(lib))) {
    png_destroy_read_struct(&lib, &info, nullptr);
    return false;
  }
  MemoryReader reader{&file, 0};
  png_set_read_fn(lib, &reader, ReadFromMemory);
  png_read_info(lib, info);
  png_set_palette_to_rgb(lib);
  png_set_expand_gray_1_2_4_to_8(lib);
  png_set_gray_to_rgb(lib);
  png_set_strip_alpha(lib);
  png_set_interlace_handling(lib);
  png_read_update_info(lib, info);
  const int depth = png_get_bit_depth(lib, info);
  const std::size_t rowBytes = png_get_rowbytes(lib, info);
  const std::uint32_t h = png_get_image_height(lib, info), w = png_get_image_width(lib, info);
  std::vector<Bytes> rows(h, Bytes(rowBytes));
  std::vector<png_bytep> pointers(h);
  for (std::uint32_t y = 0; y < h; ++y) pointers[y] = rows[y].data();
  png_read_image(lib, pointers.data());
  png_destroy_read_struct(&lib, &info, nullptr);
  out->assign(h, Bytes(std::size_t{w} * 3));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::size_t i = 0; i < std::size_t{w} * 3; ++i)
      (*out)[y][i] = depth == 16
                         ? static_cast<std::uint8_t>(((std::uint32_t{rows[y][2 * i]} << 8) | rows[y][2 * i + 1]) * 255 / 65535)
                         : rows[y][i];
  return true;
}

int CompareFolder(const char* folder) {
  int compared = 0, differing = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".png") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    morvane::TPNGGraphic png;
    try {
      morvane::TReadOnlyMemoryStream stream(file.data(), file.size());
      png.LoadFromStream(stream);
    } catch (const morvane::Exception&) {
      continue;  // the broken files; the unit tests check their messages
    }
    if (png.Empty()) continue;
    std::vector<Bytes> rgb;
    if (!DecodeRgbWithLibpng(file, rgb)) {
      std::printf("%s: libpng refuses it\n", entry.path().filename().c_str());
      ++differing;
      continue;
    }
    const bool gamma = png.ImageProperties().Flags.Contains(morvane::ifGammaApplied);
    const auto& table = png.ColorManager().GammaTable();
    const auto level = [&](std::uint8_t v) { return gamma ? table[v] : v; };
    int wrong = 0;
    for (std::int32_t y = 0; y < png.Height(); ++y)
      for (std::int32_t x = 0; x < png.Width(); ++x) {
        const std::uint8_t* p = &rgb[static_cast<std::size_t>(y)][3 * static_cast<std::size_t>(x)];
        if (png.Pixel(x, y) != morvane::RGBColor(level(p[0]), level(p[1]), level(p[2]))) ++wrong;
      }
    ++compared;
    if (wrong != 0) {
      ++differing;
      std::printf("%s: %d pixels differ\n", entry.path().filename().c_str(), wrong);
    }
  }
  std::printf("%d files compared pixel by pixel with libpng, %d differ\n", compared, differing);
  return differing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) return CompareFolder(argv[i + 1]);
    if (std::strcmp(argv[i], "--peak-memory") == 0) {
      // Large blocks always come from and go back to the system, so that memory freed by
      // an earlier decode is not counted as already resident.
      mallopt(M_MMAP_THRESHOLD, 64 * 1024);
      mallopt(M_TRIM_THRESHOLD, 64 * 1024);
      ReportPeakMemory();
      return 0;
    }
  }
  // Interleaved: for each picture the reader, libpng and the inflate floor in turn.
  for (std::size_t i = 0; i < Pictures().size(); ++i) {
    const std::string& name = Pictures()[i].Name;
    benchmark::RegisterBenchmark(("morvane/" + name).c_str(), Run, DecodeMorvane, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libpng/" + name).c_str(), Run, DecodeLibpng, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("inflate/" + name).c_str(), Run, InflateOnly, i)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
