// Hostile and unlucky inputs, each a small generated file: work that a picture may not
// cost is refused where its size is first known (shown by files that end right there or
// carry broken data after it: a refusal after decoding would give another message), the
// messages say what happened, batches do not leak one picture into the next, and nothing
// is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../vector/WmfWriter.h"
#include "../readers/GifTestFiles.h"
#include "../readers/JpegTestSupport.h"
#include "../readers/PngTestEncoder.h"
#include "Exceptions.h"
#include "JpegImage.h"
#include "PkToIconConverter.h"
#include "TempDir.h"

// Allocations of at least this many bytes fail while it is set: running out of memory on
// demand. Everything else goes to malloc as usual.
static std::atomic<std::size_t> gFailAllocationsFrom{SIZE_MAX};

namespace {
void* Allocate(std::size_t size, std::size_t alignment) {
  if (size >= gFailAllocationsFrom.load(std::memory_order_relaxed)) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = Allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using namespace morvane;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A PNG of the given header whose image data is the raw rows given, deflated; with
// `broken`, data that no inflater accepts.
Bytes Png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType, const Bytes& raw,
          bool broken = false) {
  using namespace pngtest;
  Bytes out = kSignature;
  Append(out, Chunk("IHDR", IhdrData(w, h, depth, colorType)));
  Append(out, Chunk("IDAT", broken ? Bytes{0xFF, 0xFF, 0xFF, 0xFF} : Deflate(raw, 9)));
  Append(out, Chunk("IEND", {}));
  return out;
}

// A grey PNG of w x 1 pixels, every pixel mid-grey.
Bytes WideGreyPng(std::uint32_t w) {
  Bytes raw(std::size_t{w} + 1, 0x80);
  raw[0] = 0;  // filter type none
  return Png(w, 1, 8, 0, raw);
}

// A grey PNG of 1 x h pixels, every pixel mid-grey: the rows are deflated as they are
// made, so a picture of a hundred million rows costs a few hundred kilobytes.
Bytes TallGreyPng(std::uint32_t h) {
  Bytes rows(std::size_t{1} << 20);
  for (std::size_t i = 0; i < rows.size(); i += 2) rows[i + 1] = 0x80;  // filter none, grey
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  Bytes data, out(std::size_t{1} << 16);
  for (std::uint64_t left = std::uint64_t{h} * 2; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      z.next_in = rows.data();
      z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(left, rows.size()));
      left -= z.avail_in;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_NO_FLUSH);
    data.insert(data.end(), out.data(), z.next_out);
  }
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&z, Z_FINISH);
    data.insert(data.end(), out.data(), z.next_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  deflateEnd(&z);
  using namespace pngtest;
  Bytes png = kSignature;
  Append(png, Chunk("IHDR", IhdrData(1, h, 8, 0)));
  Append(png, Chunk("IDAT", data));
  Append(png, Chunk("IEND", {}));
  return png;
}

// A 4-bit run-length bitmap header of the given size, with its palette and no pixel data.
Bytes Rle4BitmapWithoutData(std::int32_t w, std::int32_t h) {
  Bytes b = {'B', 'M'};
  const std::uint32_t offBits = 14 + 40 + 64;
  test::PutLE32(b, offBits);
  test::PutLE32(b, 0);
  test::PutLE32(b, offBits);
  for (std::uint32_t v : {40u, std::uint32_t(w), std::uint32_t(h)}) test::PutLE32(b, v);
  test::PutLE16(b, 1);
  test::PutLE16(b, 4);
  for (std::uint32_t v : {2u, 0u, 0u, 0u, 16u, 0u}) test::PutLE32(b, v);
  for (int i = 0; i < 16; ++i) test::PutLE32(b, std::uint32_t(i * 0x111111));
  return b;
}

// An 8-bit run-length bitmap of the given size with a grey palette, whose pixel data ends
// the picture at once: a kilobyte of file for any number of rows.
Bytes Rle8BitmapEndingAtOnce(std::int32_t w, std::int32_t h) {
  Bytes b = {'B', 'M'};
  const std::uint32_t offBits = 14 + 40 + 1024;
  test::PutLE32(b, static_cast<std::uint32_t>(offBits + 2));
  test::PutLE32(b, static_cast<std::uint32_t>(0));
  test::PutLE32(b, static_cast<std::uint32_t>(offBits));
  for (std::uint64_t v : {std::uint64_t{40}, std::uint64_t(w), std::uint64_t(h)}) test::PutLE32(b, static_cast<std::uint32_t>(v));
  test::PutLE16(b, static_cast<std::uint32_t>(1));
  test::PutLE16(b, static_cast<std::uint32_t>(8));
  for (std::uint64_t v : {1ull, 2ull, 0ull, 0ull, 256ull, 0ull}) test::PutLE32(b, static_cast<std::uint32_t>(v));
  for (int i = 0; i < 256; ++i) test::PutLE32(b, static_cast<std::uint32_t>(std::uint64_t(i * 0x010101)));
  b.insert(b.end(), {0, 1});  // end of the bitmap
  return b;
}

// A GIF whose file ends right after its image descriptor, before any image data.
Bytes GifCutAfterDescriptor(std::uint16_t w, std::uint16_t h) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  test::PutLE16(b, w);
  test::PutLE16(b, h);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C});
  for (std::uint32_t v : {0u, 0u, std::uint32_t{w}, std::uint32_t{h}}) test::PutLE16(b, v);
  b.push_back(0);
  return b;
}

// A progressive JPEG whose last scan is repeated until the file has `scans` scans.
Bytes JpegWithScans(int scans) {
  jpegtest::TFixture f;
  f.progressive = true;
  Bytes jpeg = jpegtest::MakeJpeg(f);
  std::vector<std::pair<std::size_t, std::size_t>> found;  // each scan: marker to next marker
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xD9) {
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    std::size_t next = i + 2 + length;
    if (jpeg[i + 1] == 0xDA) {
      while (next + 1 < jpeg.size() && !(jpeg[next] == 0xFF && jpeg[next + 1] != 0 &&
                                          (jpeg[next + 1] < 0xD0 || jpeg[next + 1] > 0xD7)))
        ++next;
      found.emplace_back(i, next);
    }
    i = next;
  }
  EXPECT_FALSE(found.empty());
  const auto [start, end] = found.back();
  const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(start), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
  for (int n = static_cast<int>(found.size()); n < scans; ++n) out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(end), jpeg.end());
  return out;
}

// A metafile of a w x h frame (96 units per inch: one unit a pixel) that paints the frame
// black `blackFills` times over, then red once.
Bytes FramePaintedOverAndOver(int w, int h, int blackFills) {
  test::TWmfWriter m;
  const int black = m.CreateBrush(0, test::TWmfWriter::RGB(0, 0, 0));
  const int red = m.CreateBrush(0, test::TWmfWriter::RGB(255, 0, 0));
  m.Select(black);
  constexpr int kPatCopyLo = 0x0021, kPatCopyHi = 0x00F0;
  for (int i = 0; i < blackFills; ++i) m.Record(0x061D, {kPatCopyLo, kPatCopyHi, h, w, 0, 0});
  m.Select(red);
  m.Record(0x061D, {kPatCopyLo, kPatCopyHi, h, w, 0, 0});
  return m.Build(0, 0, w, h, 96);
}

// A metafile whose frame is painted only in its right half, blue.
Bytes HalfPaintedMetafile() {
  test::TWmfWriter m;
  m.Select(m.CreateBrush(0, test::TWmfWriter::RGB(0, 0, 255)));
  m.Select(m.CreatePen(5, 0, 0));  // no outline
  m.Rectangle(20, 0, 41, 41);
  return m.Build(0, 0, 40, 40, 96);
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Hostile : public ::testing::Test {
protected:
  std::string File(const std::string& name, const Bytes& bytes) const { return FTemp.Write(name, bytes); }
  std::string Path(const std::string& name) const { return FTemp.File(name); }
  static std::string Read(const std::string& path) { return test::ReadTextFile(path); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Converts the files in one batch at the size; answers the message, empty when none.
  static std::string Convert(const std::vector<std::string>& files, std::int32_t w = 32, std::int32_t h = 32) {
    TPic2Icon converter(files.front());
    converter.SetFileList(files);
    converter.SetIconWidth(w);
    converter.SetIconHeight(h);
    try {
      converter.ConvertAll();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  // Runs morvane-cli with the arguments under a shell prefix; answers its exit code and
  // the last line it wrote to standard error.
  std::pair<int, std::string> Cli(const std::string& args, const std::string& prefix = {}) const {
    const std::string errFile = Path("stderr.txt");
    const std::string cmd = prefix + " " + Quote(MORVANE_CLI) + " " + args + " >/dev/null 2>" + Quote(errFile);
    const int status = std::system(("sh -c " + Quote(cmd)).c_str());
    std::string err = Read(errFile);
    fs::remove(errFile);
    while (!err.empty() && err.back() == '\n') err.pop_back();
    const auto nl = err.rfind('\n');
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, nl == std::string::npos ? err : err.substr(nl + 1)};
  }

  const test::TTempDir FTemp{"morvane-hostile"};
  const fs::path& dir_ = FTemp.Path();
};

// Sanitizer builds reserve more address space than any limit worth setting.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanLimitMemory = false;
#else
constexpr bool kCanLimitMemory = true;
#endif

// Builds without optimisation or with the sanitizers take many times longer a row.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kFullSpeed = true;
#else
constexpr bool kFullSpeed = false;
#endif

struct TChildRun {
  int Status = -1;         // as wait gives it
  double CpuSeconds = 0;   // user and system time
  std::uint64_t PeakBytes = 0;
};

// Runs morvane-cli with the arguments in a child held to cpuSeconds of processor time
// (SIGXCPU beyond it), its standard error into errFile; answers how it ended, the time it
// took and its peak resident memory.
TChildRun CliUnderCpuLimit(const std::vector<std::string>& args, rlim_t cpuSeconds, const std::string& errFile) {
  std::vector<std::string> words = {MORVANE_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit cpu{cpuSeconds, cpuSeconds + 2};
    const int null = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || null < 0 || err < 0 || ::dup2(null, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  TChildRun run;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &run.Status, 0, &usage) != pid) return run;
  run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.PeakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  return run;
}

}  // namespace

// Pictures whose size alone would cost too much are refused from their header: each file
// ends, or its data breaks, right after the size.
TEST_F(Hostile, OversizedPicturesAreRefusedFromTheirHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"1-bit png 65535 x 65535 (fits the byte cap, not the pixel cap)", Png(65535, 65535, 1, 0, {}, true),
       "Ungültige Bildgröße"},
      {"rle4 bitmap 46336 x 23168", Rle4BitmapWithoutData(46336, 23168), "Ungültige Bildgröße"},
      {"gif 23168 x 23168", GifCutAfterDescriptor(23168, 23168), "Ungültige Bildgröße"},
      {"gif 11586 x 11586, one row beyond the cap", GifCutAfterDescriptor(11586, 11586), "Ungültige Bildgröße"},
      {"jpeg of 101 scans", JpegWithScans(101), "Zu viele Scans im JPEG-Bild (mehr als 100)"},
  };
  for (const auto& c : cases) {
    const std::string file = File("hostile", c.bytes);
    EXPECT_EQ(Convert({file}), c.message) << c.name;
    EXPECT_EQ(Entries(), std::vector<std::string>{"hostile"}) << c.name;
  }
}

TEST_F(Hostile, JpegScanLimitFollowsThePictureSize) {
  const std::string file = File("ok.jpg", JpegWithScans(100));
  EXPECT_EQ(Convert({file}), "");
  struct Case {
    std::uint64_t w, h;
    int limit;
  };
  for (const Case& c : {Case{64, 48, 100}, Case{4000, 4000, 100}, Case{8000, 8000, 33}, Case{11585, 11585, 16}})
    EXPECT_EQ(JPEGScanLimit(c.w, c.h), c.limit) << c.w << " x " << c.h;
}

// One row of 20,000,000 pixels (20 KB of file) becomes an icon by reading the row once:
// also into 1 x 32768, where a destination row per source row read would take minutes
// and a gigabyte. Where the build allows, the run is held to 1 GiB of address space.
TEST_F(Hostile, WidePictureIsStretchedWithinBoundedMemory) {
  const std::string file = File("wide.png", WideGreyPng(20000000));
  const std::string limit = kCanLimitMemory ? "ulimit -v 1048576;" : "";
  for (const std::string size : {"32x32", "1x32768"}) {
    const auto [code, message] = Cli("convert --size " + size + " " + Quote(file), limit);
    EXPECT_EQ(code, 0) << size << ": " << message;
  }
  EXPECT_EQ(Read(Path("wide.ico")).size(), 40u + 22 + 32768 * 4 + 32768 * 4);
}

// A picture one pixel wide and as tall as the pixel cap allows (a grey PNG of about
// 260 KB, a run-length bitmap of 1 KB) costs what its pixels cost: neither a palette
// table, nor a part to write, nor a system call for each of its rows. Each run of
// morvane-cli stays within 4 s of processor time (a table a row took 10 to 20 s) and its
// peak memory within the bitmap file's size and 64 MiB (a part a row took 2.6 GB). Slower
// builds take 1/32 of the rows, which with a table a row still took them 15 s.
TEST_F(Hostile, TallPictureCostsWhatItsPixelsCost) {
  const std::uint32_t rows = kFullSpeed ? std::uint32_t{1} << 27 : std::uint32_t{1} << 22;
  const std::uint64_t bitmapFile = 14 + 40 + 256 * 4 + std::uint64_t{rows} * 4;  // 8-bit rows of one word
  constexpr std::uint64_t kSlack = std::uint64_t{64} << 20;
  const std::string out = Path("out.bmp"), err = Path("stderr.txt");
  struct Picture {
    const char* name;
    std::string file, topRow;  // topRow: the last 4 bytes of the decoded file
  };
  const Picture pictures[] = {
      {"png", File("tall.png", TallGreyPng(rows)), std::string("\x80\0\0\0", 4)},
      {"rle8 bitmap", File("tall.bmp", Rle8BitmapEndingAtOnce(1, static_cast<std::int32_t>(rows))), std::string(4, '\0')},
  };
  for (const Picture& p : pictures) {
    const std::vector<std::string> commands[] = {
        {"decode", p.file, out}, {"convert", p.file}, {"convert", "--sizes", "windows", p.file}};
    for (const auto& args : commands) {
      const std::string what = std::string(p.name) + ": " + args[0] + (args.size() > 2 && args[0] == "convert" ? " --sizes" : "");
      const TChildRun run = CliUnderCpuLimit(args, 4, err);
      EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 0)
          << what << ": status " << run.Status << " after " << run.CpuSeconds << " s of CPU; " << Read(err);
      EXPECT_LE(run.PeakBytes, bitmapFile + kSlack) << what << " after " << run.CpuSeconds << " s of CPU";
      if (args[0] == "decode") {
        EXPECT_EQ(fs::exists(out) ? fs::file_size(out) : 0, bitmapFile) << what;
        std::ifstream in(out, std::ios::binary);
        std::string top(4, ' ');
        in.seekg(-4, std::ios::end).read(top.data(), 4);
        EXPECT_EQ(top, p.topRow) << what;  // the top row, written last
        fs::remove(out);
      } else if (args.size() == 2) {
        EXPECT_EQ(fs::exists(Path("tall.ico")) ? fs::file_size(Path("tall.ico")) : 0, 4286u) << what;
      }
    }
  }
}

// A frame painted over and over: drawing stops at a budget tied to the frame's area, so
// the red fill after thirty black ones is never drawn.
TEST_F(Hostile, MetafileDrawingStopsAtItsBudget) {
  const std::string file = File("busy.wmf", FramePaintedOverAndOver(2100, 2100, 30));
  TPic2Icon converter(file);
  TBitmap* picture = converter.GetPicture();
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->Width(), 2100);
  EXPECT_EQ(picture->Pixel(1000, 1000), clBlack);
  // A frame beyond the metafile cap is refused from its header.
  TPic2Icon huge(File("huge.wmf", FramePaintedOverAndOver(5800, 5800, 1)));
  try {
    huge.GetPicture();
    ADD_FAILURE() << "a 5800 x 5800 frame was played";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Metadatei ist ungültig");
  }
  // The same file with few fills is drawn to the end.
  const std::string few = File("few.wmf", FramePaintedOverAndOver(2100, 2100, 3));
  TPic2Icon second(few);
  EXPECT_EQ(second.GetPicture()->Pixel(1000, 1000), RGBColor(255, 0, 0));
}

TEST_F(Hostile, InputThatCannotBeReadSaysWhy) {
  const std::string fifo = Path("fifo.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string notRegular = "Datei " + fifo + " kann nicht geöffnet werden. Not a regular file";
  EXPECT_EQ(Convert({fifo}), notRegular);
  // Replaced by a FIFO after its kind was told: the loader neither waits nor reads it.
  for (TPictureKind kind : {picBitmap, picJpeg, picPng, picMetafile, picGif}) {
    TPic2Icon converter(fifo);
    try {
      converter.LoadPicture(kind);
      ADD_FAILURE() << int(kind);
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), notRegular) << int(kind);
    }
  }
  EXPECT_EQ(Cli("decode " + Quote(fifo) + " " + Quote(Path("out.bmp"))).second, notRegular);

  // A picture the user may not read (as "nobody" when the test runs as root).
  const std::string locked = File("locked.png", WideGreyPng(4));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string drop = ::geteuid() == 0 ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  if (::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  const std::string denied = "Datei " + locked + " kann nicht geöffnet werden. Permission denied";
  EXPECT_EQ(Cli("convert " + Quote(locked), drop), std::make_pair(1, denied));
  EXPECT_EQ(Cli("decode " + Quote(locked) + " " + Quote(Path("out.bmp")), drop), std::make_pair(1, denied));
}

TEST_F(Hostile, RunningOutOfMemoryNamesTheFile) {
  // A metafile of 200 KB: its bytes are the first allocation that large.
  test::TWmfWriter m;
  for (int i = 0; i < 25000; ++i) m.Record(0x0201, {0, 0});  // SetBkColor, harmless
  const std::string file = File("big.wmf", m.Build(0, 0, 10, 10, 96));
  gFailAllocationsFrom = 100000;
  std::string message = Convert({file});
  std::string preview;
  try {
    TPic2Icon converter(file);
    converter.GetPicture();
  } catch (const std::exception& e) {
    preview = e.what();
  }
  gFailAllocationsFrom = SIZE_MAX;
  const std::string expected = "Zu wenig Arbeitsspeicher für \"" + file + "\".";
  EXPECT_EQ(message, expected);
  EXPECT_EQ(preview, expected);
  if (kCanLimitMemory) {
    // The command line, out of address space at some step of making a large icon: the
    // scaled bitmap (which the platform reports as "Ungültige Bildgröße") or a later one.
    const std::string wide = File("wide.png", WideGreyPng(4000));
    const std::string outOfMemory = "Zu wenig Arbeitsspeicher für \"" + wide + "\".";
    bool named = false;
    for (int megabytes = 150; megabytes <= 270 && !named; megabytes += 30) {
      const auto [code, last] = Cli("convert --size 4000x4000 " + Quote(wide),
                                    "ulimit -v " + std::to_string(megabytes * 1000) + ";");
      if (code == 0) break;
      EXPECT_EQ(code, 1) << megabytes;
      EXPECT_TRUE(last == outOfMemory || last == "Ungültige Bildgröße") << megabytes << ": " << last;
      named = named || last == outOfMemory;
    }
    EXPECT_TRUE(named);
  }
}

// Each picture of a batch is made as if it came first: a loader that draws (GIF,
// metafile) starts from an empty bitmap in the display's format, so neither the previous
// picture's pixel format nor its pixels nor its size show.
TEST_F(Hostile, EachPictureOfABatchIsIndependentOfTheOneBefore) {
  morvane::testing::TGifLayout colourful;
  colourful.GlobalTable = 7;
  colourful.Width = 16;
  colourful.Height = 16;
  colourful.MinCodeSize = 8;
  for (unsigned i = 0; i < 256; ++i) colourful.Pixels.push_back(static_cast<std::uint8_t>(i));
  const std::string gif = File("colour.gif", morvane::testing::MakeGif(colourful));
  const std::string wmf = File("half.wmf", HalfPaintedMetafile());
  Bytes oneBitRaw;
  for (int y = 0; y < 8; ++y) oneBitRaw.insert(oneBitRaw.end(), {0, 0xAA});
  const std::string oneBit = File("onebit.png", Png(8, 8, 1, 0, oneBitRaw));
  const std::string red = File("red.png", Png(2, 2, 8, 2, {0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0}));
  const std::string tall = File("tall.gif", [] {
    morvane::testing::TGifLayout t;
    t.Width = 1;
    t.Height = 20000;
    return morvane::testing::MakeGif(t);
  }());
  const std::string wide = File("wide.png", WideGreyPng(20000));

  struct Case {
    const char* name;
    std::string before, picture;
  };
  const Case cases[] = {
      {"colour gif after a 1-bit png", oneBit, gif},
      {"half-painted metafile after a red picture", red, wmf},
      {"tall gif after a wide png: no 20000 x 20000 step between", wide, tall},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Convert({c.picture}, 64, 64), "") << c.name;
    const std::string alone = Read(TPic2Icon::IconFileNameFor(c.picture));
    ASSERT_EQ(Convert({c.before, c.picture}, 64, 64), "") << c.name;
    EXPECT_EQ(Read(TPic2Icon::IconFileNameFor(c.picture)), alone) << c.name;
  }
}

// The output of decode is written whole: a target that is no regular file is refused
// and kept, and a write that fails keeps the old output and leaves nothing else.
TEST_F(Hostile, DecodeNeverDestroysWhatItDidNotWrite) {
  const std::string input = File("in.png", WideGreyPng(5000));
  const std::string fifo = Path("fifo.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(Cli("decode " + Quote(input) + " " + Quote(fifo)),
            std::make_pair(1, "Datei \"" + fifo + "\" kann nicht erstellt werden. Not a regular file"));
  EXPECT_TRUE(fs::is_fifo(fifo));

  const std::string out = File("out.bmp", {'o', 'l', 'd'});
  // 4 KB of file size allowed: the bitmap (about 4 KB of pixels and its headers) does not fit.
  EXPECT_EQ(Cli("decode " + Quote(input) + " " + Quote(out), "trap '' XFSZ; ulimit -f 4;"),
            std::make_pair(1, "Datei \"" + out + "\" kann nicht erstellt werden. File too large"));
  EXPECT_EQ(Read(out), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo.bmp", "in.png", "out.bmp"}));
  EXPECT_EQ(Cli("decode " + Quote(input) + " " + Quote(out)).first, 0);
  EXPECT_EQ(Read(out).substr(0, 2), "BM");
}

// Under a file size limit (ulimit -f) the icon or bitmap that does not fit is a write
// error like any other, not the end of the program by SIGXFSZ: its message, exit code 1,
// the old file as it was and nothing else left.
TEST_F(Hostile, OutputBeyondTheFileSizeLimitIsAWriteError) {
  const std::string picture = File("in.png", WideGreyPng(5000));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
  };
  // 4 KB of file size allowed: a 64 x 64 icon is 16 KB, the bitmap of 5000 x 1 grey
  // pixels about 5 KB.
  const Case cases[] = {
      {"convert", {"convert", "--size", "64x64", picture}, Path("in.ico")},
      {"convert -j 4", {"convert", "-j", "4", "--size", "64x64", picture}, Path("in.ico")},
      {"decode", {"decode", picture, Path("out.bmp")}, Path("out.bmp")},
  };
  for (const Case& c : cases) {
    File(fs::path(c.output).filename().string(), {'o', 'l', 'd'});
    const std::string errFile = (dir_.parent_path() / (dir_.filename().string() + "-stderr")).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_DFL);  // as a shell that does not ignore it leaves it
      const rlimit limit{4096, 4096};
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::dup2(err, 2) < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      std::vector<char*> argv = {const_cast<char*>(MORVANE_CLI)};
      for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(MORVANE_CLI, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string message = Read(errFile);
    fs::remove(errFile);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": " << status;
    // A batch says where it stopped on the line before the message.
    const std::string stopped = c.args[0] == "convert" ? "morvane-cli: stopped at " + picture + " (1 of 1); 0 icons written\n" : "";
    EXPECT_EQ(message, stopped + "Datei \"" + c.output + "\" kann nicht erstellt werden. File too large\n") << c.name;
    EXPECT_EQ(Read(c.output), "old") << c.name;
    std::vector<std::string> expected = {fs::path(c.output).filename().string(), "in.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected) << c.name;
    fs::remove(c.output);
  }
}
