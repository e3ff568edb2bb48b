#include "JpegImage.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <optional>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "Checked.h"
#include "Display.h"

namespace morvane {

EJPEG::EJPEG(int code)
    : EInvalidGraphic(FormatMessage(PlatformStrings::SJPEGError, {std::to_string(code)})), FCode(code) {}

TJPEGPixelFormat JPEGDefaultPixelFormat() {
  static const TJPEGPixelFormat format =
      Display::BitsPerPixel * Display::Planes <= 8 ? jf8Bit : jf24Bit;
  return format;
}

namespace {

// libjpeg's version-62 interface: the struct sizes and this number must agree.
constexpr int kJPEGLibVersion = 62;
// The source manager hands libjpeg the stored data in pieces of this size.
constexpr std::size_t kSourcePiece = 4096;
// A picture loaded from a file is read again as libjpeg needs it, in pieces of this size.
constexpr std::size_t kFilePiece = std::size_t{64} << 10;
// Lines asked of libjpeg at a time where they pass through a scratch buffer.
constexpr JDIMENSION kScratchLines = 16;

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// The error manager: libjpeg's standard one with its exit leaving through a long jump
// to RunStep, and with messages and warnings silenced.
struct TJpegErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  int code;
  bool tooManyScans;  // the error was the scan limit, not libjpeg's own
};

// The source manager over the file's data: in memory, or read from the file a piece at a
// time (the first size bytes of it, as when the picture was loaded).
struct TJpegSource {
  jpeg_source_mgr pub;  // first: libjpeg sees only this part
  const JOCTET* data;
  std::size_t size;
  std::size_t position;
  bool started;
  TStream* file;
  JOCTET* piece;  // kFilePiece bytes, for reading from the file
};

// The next piece of the file, or 0 bytes when it ends or cannot be read: a read error
// ends the data as the end of the file would. Never throws (it runs inside libjpeg).
std::size_t ReadPiece(TJpegSource& src) noexcept {
  const std::size_t want = std::min(kFilePiece, src.size - src.position);
  try {
    return std::min(want, src.file->Read(src.piece, want));
  } catch (...) {
    return 0;
  }
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  err->code = cinfo->err->msg_code;
  std::longjmp(err->jump, 1);
}

// libjpeg's progress monitor with the picture's scan limit.
struct TJpegProgress {
  jpeg_progress_mgr pub;  // first: libjpeg sees only this part
  int maxScans;
};

// Called again and again while the input is read: ends the decode once the file has more
// scans than its limit.
void CountScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const int limit = reinterpret_cast<TJpegProgress*>(cinfo->progress)->maxScans;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= limit) return;
  reinterpret_cast<TJpegErrorManager*>(cinfo->err)->tooManyScans = true;
  ERREXIT(cinfo, JERR_NOT_COMPILED);  // leaves through the error exit; the flag tells why
}

void EmitMessage(j_common_ptr, int) {}  // warnings are neither shown nor counted
void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
  const std::size_t n = src->position >= src->size ? 0
                        : src->file                 ? ReadPiece(*src)
                                                    : std::min(kSourcePiece, src->size - src->position);
  if (n > 0) {
    src->pub.next_input_byte = src->file ? src->piece : src->data + src->position;
    src->pub.bytes_in_buffer = n;
    src->position += n;
  } else {
    if (!src->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // The data ended early: an end-of-image marker lets libjpeg finish the picture
    // with what it has.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = sizeof kEndOfImage;
  }
  src->started = true;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
  auto n = static_cast<std::size_t>(count);
  while (n > src->pub.bytes_in_buffer) {
    n -= src->pub.bytes_in_buffer;
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= n;
}

// One decompressor over data in memory, destroyed with the session (which also ends any
// decompression under way, after an error too).
struct TJpegSession {
  jpeg_decompress_struct cinfo{};
  TJpegErrorManager err{};
  TJpegSource src{};
  TJpegProgress progress{};
  bool created = false;
  // Arguments and result of the scanline step.
  JSAMPARRAY rows = nullptr;
  JDIMENSION maxLines = 0;
  JDIMENSION linesRead = 0;
  // Result of the scan-count step.
  bool multipleScans = false;

  std::vector<JOCTET> piece;  // for a source read from a file

  TJpegSession(const std::uint8_t* data, std::size_t size);
  // Reads the first size bytes of the stream from its start.
  TJpegSession(TStream& file, std::size_t size);
  ~TJpegSession() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  TJpegSession(const TJpegSession&) = delete;
  TJpegSession& operator=(const TJpegSession&) = delete;
};

using TJpegStep = void (*)(TJpegSession&);

// The one place where libjpeg's error exit lands. A step calls libjpeg and nothing that
// needs unwinding, so the long jump out of libjpeg skips no destructor and no C++
// exception ever passes through libjpeg's frames. Answers false after an error.
[[gnu::noinline]] bool RunStep(TJpegSession& s, TJpegStep step) noexcept {
  if (setjmp(s.err.jump) != 0) return false;
  step(s);
  return true;
}

void Run(TJpegSession& s, TJpegStep step) {
  if (RunStep(s, step)) return;
  if (s.err.tooManyScans)
    throw EJPEG(FormatMessage(PlatformStrings::SJPEGTooManyScans, {std::to_string(s.progress.maxScans)}));
  throw EJPEG(s.err.code);
}

// Reads the next lines into s.rows. A source in memory never suspends, so libjpeg always
// delivers at least one line; no line at all would leave rows unwritten, so it counts as
// the input ending.
void ReadLines(TJpegSession& s) {
  Run(s, [](TJpegSession& t) { t.linesRead = jpeg_read_scanlines(&t.cinfo, t.rows, t.maxLines); });
  if (s.linesRead == 0) throw EJPEG(JERR_INPUT_EOF);
}

TJpegSession::TJpegSession(const std::uint8_t* data, std::size_t size) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  cinfo.err = &err.pub;
  src.data = data;
  src.size = size;
  // A constructor that throws runs no destructor: a creation that fails half-way is
  // destroyed here (libjpeg's destroy is safe on whatever part was made).
  try {
    Run(*this, [](TJpegSession& s) {
      jpeg_CreateDecompress(&s.cinfo, kJPEGLibVersion, sizeof(s.cinfo));
    });
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  created = true;
  cinfo.mem->max_memory_to_use = static_cast<long>(kMaxJPEGWorkBytes);
  progress.pub.progress_monitor = CountScans;
  progress.maxScans = kMaxJPEGScans;
  cinfo.progress = &progress.pub;
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  cinfo.src = &src.pub;
}

TJpegSession::TJpegSession(TStream& file, std::size_t size) : TJpegSession(nullptr, size) {
  piece.resize(kFilePiece);
  file.SetPosition(0);
  src.file = &file;
  src.piece = piece.data();
}

void ReadHeader(TJpegSession& s) {
  Run(s, [](TJpegSession& t) { jpeg_read_header(&t.cinfo, TRUE); });
}

// Output colour spaces whose samples this picture can hold; libjpeg leaves any other
// component count (2, or more than 4) as JCS_UNKNOWN, which cannot become RGB.
void CheckOutputSpace(J_COLOR_SPACE space) {
  if (space != JCS_GRAYSCALE && space != JCS_RGB && space != JCS_CMYK)
    throw EJPEG(JERR_CONVERSION_NOTIMPL);
}

// A bitmap whose storage the decoder fills completely.
class TDecodedBitmap : public TBitmap {
public:
  using TBitmap::NewImage;
};

// For a libjpeg that emits red, green, blue only: the bitmap stores blue, green, red.
void SwapRedBlue(std::uint8_t* row, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, row += 3) std::swap(row[0], row[2]);
}

// Four-component samples to three, red first (RGB) or blue first (the bitmap's order).
// Adobe's files (and all YCCK, which only Adobe's marker announces) store the inks
// inverted: 255 means no ink.
template <bool BlueFirst>
void CMYKToColour(const JSAMPLE* in, std::uint8_t* out, JDIMENSION width, bool inverted) {
  constexpr int r = BlueFirst ? 2 : 0, b = BlueFirst ? 0 : 2;
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[r] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[b] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// Quantizer for four-component pictures in the 8-bit pixel format, which libjpeg would
// quantize in CMYK: a 6 x 6 x 6 colour cube (216 of the 236 colours, as libjpeg's
// one-pass quantizer chooses for three components) with Floyd-Steinberg dithering.
class TCubeQuantizer {
public:
  static constexpr int kLevels = 6;

  explicit TCubeQuantizer(JDIMENSION width)
      : FWidth(width), FThis(3 * (std::size_t{width} + 2), 0), FNext(FThis.size(), 0) {}

  static TPalette Palette() {
    TPalette palette;
    for (int r = 0; r < kLevels; ++r)
      for (int g = 0; g < kLevels; ++g)
        for (int b = 0; b < kLevels; ++b) palette.push_back({Level(r), Level(g), Level(b), 0});
    return palette;
  }

  // RGB row to palette indices; this row's errors pass on to the next (in 16ths).
  void QuantizeRow(const std::uint8_t* rgb, std::uint8_t* out) {
    std::fill(FNext.begin(), FNext.end(), 0);
    int right[3] = {0, 0, 0};
    for (std::size_t x = 0; x < FWidth; ++x) {
      int index = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const int v = std::clamp(rgb[3 * x + c] + ((FThis[3 * (x + 1) + c] + right[c] + 8) >> 4), 0, 255);
        const int level = (v * (kLevels - 1) + 127) / 255;
        const int err = v - Level(level);
        index = index * kLevels + level;
        // Floyd-Steinberg: 7/16 right, 3/16 below left, 5/16 below, 1/16 below right.
        right[c] = 7 * err;
        FNext[3 * x + c] += 3 * err;
        FNext[3 * (x + 1) + c] += 5 * err;
        FNext[3 * (x + 2) + c] += err;
      }
      out[x] = static_cast<std::uint8_t>(index);
    }
    std::swap(FThis, FNext);
  }

private:
  static std::uint8_t Level(int i) { return static_cast<std::uint8_t>(i * 255 / (kLevels - 1)); }

  std::size_t FWidth;
  std::vector<int> FThis;  // errors reaching the current row, one cell of margin each side
  std::vector<int> FNext;
};

// The grey level j of libjpeg's one-pass quantizer with kJPEGQuantizedColors levels.
constexpr std::uint8_t GrayLevel(int j) {
  return static_cast<std::uint8_t>((j * 255 + (kJPEGQuantizedColors - 1) / 2) / (kJPEGQuantizedColors - 1));
}

// Level index and error of a sample plus its share of the errors, 0 to 256 (256
// counts as 255, a level itself).
struct TGrayTables {
  std::array<std::uint8_t, 257> index{};
  std::array<std::uint8_t, 257> error{};
  bool errorsAreBits = true;
};
constexpr TGrayTables MakeGrayTables() {
  TGrayTables t;
  // The largest sample that level j stands for: half way to the next level.
  constexpr int steps = kJPEGQuantizedColors - 1;
  const auto largest = [](int j) { return ((2 * j + 1) * 255 + steps) / (2 * steps); };
  int j = 0;
  for (int v = 0; v <= 256; ++v) {
    const int sample = v < 256 ? v : 255;
    while (sample > largest(j)) ++j;
    const int error = sample - GrayLevel(j);
    t.index[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(j);
    t.error[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(error);
    if (error != 0 && error != 1) t.errorsAreBits = false;
  }
  return t;
}
inline constexpr TGrayTables kGrayTables = MakeGrayTables();
static_assert(kGrayTables.errorsAreBits, "every error must be 0 or 1");

// libjpeg's one-pass quantizer for grey output with Floyd-Steinberg dithering, done on
// the decoded rows in place: the same 236 evenly spaced levels, the same breakpoints
// between them, and the same error sums in 16ths, left to right on even rows and right to
// left on odd ones. With these levels a sample is never above its level by more than one
// nor below it, so every error is 0 or 1 and a sum reaching a pixel adds 0 or 1 to it.
// Both outcomes for the error from the left are looked up ahead, and the pixel only
// chooses between them: libjpeg's loop waits on three table lookups per pixel instead.
class TGrayDither {
public:
  static constexpr int kLevels = kJPEGQuantizedColors;

  static TPalette Palette() {
    TPalette palette(kLevels);
    for (int j = 0; j < kLevels; ++j) {
      const std::uint8_t g = GrayLevel(j);
      palette[static_cast<std::size_t>(j)] = {g, g, g, 0};
    }
    return palette;
  }

  explicit TGrayDither(JDIMENSION width) : FWidth(width), FErrors(std::size_t{width} + 2, 0) {}

  // Grey samples in, level indices out.
  void DitherRow(std::uint8_t* row) {
    const std::ptrdiff_t width = static_cast<std::ptrdiff_t>(FWidth);
    if (FOddRow)
      Pass<-1>(row + width - 1, FErrors.data() + width + 1);
    else
      Pass<1>(row, FErrors.data());
    FOddRow = !FOddRow;
  }

private:
  // errors points at the cell before the first pixel's, in the pass's direction; the
  // cells hold the errors reaching this row ahead of the pass and the next row's behind.
  template <int Dir>
  void Pass(std::uint8_t* pixel, std::int16_t* errors) {
    unsigned right = 0, below = 0, belowBefore = 0;  // errors going to the next pixel and row
    for (std::size_t n = FWidth; n > 0; --n) {
      // The pixel's share, (7 * right + from above + 8) / 16, is 0 or 1.
      const int above = errors[Dir] + 8;
      const unsigned without = *pixel + static_cast<unsigned>(above >> 4);
      const unsigned with = *pixel + static_cast<unsigned>((above + 7) >> 4);
      // Both errors are read before the one from the left is known, so the pixel waits
      // only on a choice, made with bit operations: a branch on it would be mispredicted.
      const unsigned errorWithout = kGrayTables.error[without], errorWith = kGrayTables.error[with];
      *pixel = kGrayTables.index[without + ((with - without) & right)];
      const unsigned error = errorWithout ^ ((errorWithout ^ errorWith) & right);
      errors[0] = static_cast<std::int16_t>(belowBefore + 3 * error);
      belowBefore = below + 5 * error;
      below = error;
      right = error;
      pixel += Dir;
      errors += Dir;
    }
    errors[0] = static_cast<std::int16_t>(belowBefore);
  }

  std::size_t FWidth;
  std::vector<std::int16_t> FErrors;  // one cell per column and one of margin each side
  bool FOddRow = false;
};

// Reads the header and notes what the picture's users ask of it.
TJPEGHeader ReadHeaderFacts(TJpegSession& s) {
  ReadHeader(s);
  CheckOutputSpace(s.cinfo.out_color_space);
  Run(s, [](TJpegSession& t) { t.multipleScans = jpeg_has_multiple_scans(&t.cinfo) != FALSE; });
  TJPEGHeader h;
  h.Width = static_cast<std::int32_t>(s.cinfo.image_width);
  h.Height = static_cast<std::int32_t>(s.cinfo.image_height);
  h.Grayscale = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  h.Progressive = s.multipleScans;
  h.FourComponents = s.cinfo.out_color_space == JCS_CMYK;
  return h;
}

}  // namespace

int JPEGScanLimit(std::uint64_t width, std::uint64_t height) {
  const auto pixels = CheckedMul(width, height);
  if (!pixels || *pixels == 0) return kMaxJPEGScans;
  return static_cast<int>(std::min<std::uint64_t>(kMaxJPEGScans, kMaxJPEGScanPixels / *pixels));
}

TJPEGImage::TJPEGImage() : FPixelFormat(JPEGDefaultPixelFormat()) {}
TJPEGImage::~TJPEGImage() = default;

// A file is not copied into memory: each decode reads it again a piece at a time, so
// that its pages are never all held at once beside the decoded picture.
void TJPEGImage::LoadFromFile(const std::string& fileName) {
  auto file = std::make_unique<TFileStream>(fileName, fmOpenRead);
  const std::int64_t size = file->Size();
  if (static_cast<std::uint64_t>(size) > kMaxJPEGFileBytes) throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  Clear();
  if (size == 0) return;
  TJpegSession s(*file, static_cast<std::size_t>(size));
  FHeader = ReadHeaderFacts(s);
  FFile = std::move(file);
  FFileSize = static_cast<std::size_t>(size);
}

void TJPEGImage::Clear() {
  FData.clear();
  FFile.reset();
  FFileSize = 0;
  FBitmap.reset();
  FHeader = {};
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  const std::int64_t remaining = stream.Remaining();
  if (static_cast<std::uint64_t>(remaining) > kMaxJPEGFileBytes)
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  std::vector<std::uint8_t> data;
  try {
    data.resize(static_cast<std::size_t>(remaining));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  }
  std::size_t got = 0;
  while (got < data.size()) {
    const std::size_t n = stream.Read(data.data() + got, data.size() - got);
    if (n == 0) break;
    got += n;
  }
  data.resize(got);

  Clear();
  if (data.empty()) return;

  TJpegSession s(data.data(), data.size());
  FHeader = ReadHeaderFacts(s);
  FData = std::move(data);
}

void TJPEGImage::Changed() { FBitmap.reset(); }

void TJPEGImage::SetScale(TJPEGScale value) {
  if (value != FScale) { FScale = value; Changed(); }
}
void TJPEGImage::SetSmoothing(bool value) {
  if (value != FSmoothing) { FSmoothing = value; Changed(); }
}
void TJPEGImage::SetGrayscaleOutput(bool value) {
  if (value != FGrayscaleOutput) { FGrayscaleOutput = value; Changed(); }
}
void TJPEGImage::SetPixelFormat(TJPEGPixelFormat value) {
  if (value != FPixelFormat) { FPixelFormat = value; Changed(); }
}
void TJPEGImage::SetPerformance(TJPEGPerformance value) {
  if (value != FPerformance) { FPerformance = value; Changed(); }
}

const TBitmap& TJPEGImage::Bitmap() {
  if (!FBitmap) Decode();
  return *FBitmap;
}

void TJPEGImage::AssignTo(TBitmap& bitmap) { bitmap.Assign(Bitmap()); }

void TJPEGImage::Decode() {
  std::optional<TJpegSession> session;
  if (FFile)
    session.emplace(*FFile, FFileSize);
  else
    session.emplace(FData.data(), FData.size());
  TJpegSession& s = *session;
  jpeg_decompress_struct& ci = s.cinfo;
  ReadHeader(s);
  s.progress.maxScans = JPEGScanLimit(ci.image_width, ci.image_height);

  ci.scale_num = 1;
  ci.scale_denom = 1u << std::min<unsigned>(FScale, jsEighth);
  // The floating-point transform is asked for by name: this libjpeg defaults to JDCT_ISLOW.
  ci.dct_method = FPerformance == jpBestSpeed ? JDCT_IFAST : JDCT_FLOAT;
  ci.do_block_smoothing = FSmoothing ? TRUE : FALSE;
  if (FGrayscaleOutput) ci.out_color_space = JCS_GRAYSCALE;
  CheckOutputSpace(ci.out_color_space);
  const bool cmyk = ci.out_color_space == JCS_CMYK;
  const bool eightBit = ci.out_color_space == JCS_GRAYSCALE || FPixelFormat == jf8Bit;
#ifdef JCS_EXTENSIONS
  // This libjpeg can emit the bitmap's order itself (same samples, blue first), which
  // saves a pass over every row.
  const bool reorder = false;
  if (ci.out_color_space == JCS_RGB && !eightBit) ci.out_color_space = JCS_EXT_BGR;
#else
  const bool reorder = ci.out_color_space == JCS_RGB && !eightBit;
#endif
  // libjpeg would quantize four components in CMYK; those are quantized after conversion.
  // Grey output dithered by Floyd-Steinberg is quantized here, as libjpeg would.
  const bool ditherGray = ci.out_color_space == JCS_GRAYSCALE && FPerformance != jpBestSpeed;
  ci.quantize_colors = eightBit && !cmyk && !ditherGray ? TRUE : FALSE;
  if (ci.quantize_colors) ci.desired_number_of_colors = kJPEGQuantizedColors;
  if (FPerformance == jpBestSpeed) {
    ci.two_pass_quantize = FALSE;
    ci.dither_mode = JDITHER_ORDERED;
  }
  ci.buffered_image = FALSE;

  // Refuse a picture too big for a bitmap before libjpeg sets up its buffers.
  Run(s, [](TJpegSession& t) { jpeg_calc_output_dimensions(&t.cinfo); });
  const TPixelFormat format = eightBit ? pf8bit : pf24bit;
  const auto total = CheckedMul(RowBytesFor(ci.output_width, BitsPerPixelOf(format)), ci.output_height);
  if (!total || *total > kMaxBitmapBytes || !WithinPixelCap(ci.output_width, ci.output_height))
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);

  Run(s, [](TJpegSession& t) { jpeg_start_decompress(&t.cinfo); });
  const JDIMENSION width = ci.output_width, height = ci.output_height;
  const int expected = ci.quantize_colors || ditherGray ? 1 : cmyk ? 4 : 3;
  if (ci.output_components != expected) throw EJPEG(JERR_CONVERSION_NOTIMPL);

  auto bitmap = std::make_unique<TDecodedBitmap>();
  bitmap->NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), format, false);

  if (ci.quantize_colors) {
    TPalette palette(static_cast<std::size_t>(ci.actual_number_of_colors));
    const bool gray = ci.out_color_components == 1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const JSAMPLE r = ci.colormap[0][i];
      palette[i] = gray ? TPaletteEntry{r, r, r, 0}
                        : TPaletteEntry{r, ci.colormap[1][i], ci.colormap[2][i], 0};
    }
    bitmap->SetPalette(std::move(palette));
  } else if (ditherGray) {
    bitmap->SetPalette(TGrayDither::Palette());
  } else if (eightBit) {
    bitmap->SetPalette(TCubeQuantizer::Palette());
  }

  std::uint8_t* const base = bitmap->ScanLine(0);
  const std::size_t rowBytes = bitmap->RowBytes();

  if (!cmyk) {
    // libjpeg writes straight into the bitmap's rows.
    std::vector<JSAMPROW> rows(height);
    for (JDIMENSION y = 0; y < height; ++y) rows[y] = base + rowBytes * y;
    std::optional<TGrayDither> dither;
    if (ditherGray) dither.emplace(width);
    while (ci.output_scanline < height) {
      const JDIMENSION first = ci.output_scanline;
      s.rows = rows.data() + first;
      s.maxLines = height - first;
      ReadLines(s);
      if (reorder)
        for (JDIMENSION i = 0; i < s.linesRead; ++i) SwapRedBlue(rows[first + i], width);
      if (dither)
        for (JDIMENSION i = 0; i < s.linesRead; ++i) dither->DitherRow(rows[first + i]);
    }
  } else {
    // Four samples a pixel pass through a scratch buffer and become RGB.
    const bool inverted = ci.saw_Adobe_marker || ci.jpeg_color_space == JCS_YCCK;
    const std::size_t scratchRow = std::size_t{width} * 4;
    std::vector<JSAMPLE> scratch(scratchRow * kScratchLines);
    std::vector<JSAMPROW> rows(kScratchLines);
    for (JDIMENSION i = 0; i < kScratchLines; ++i) rows[i] = scratch.data() + scratchRow * i;
    std::vector<std::uint8_t> rgb(eightBit ? std::size_t{width} * 3 : 0);
    std::unique_ptr<TCubeQuantizer> quantizer;
    if (eightBit) quantizer = std::make_unique<TCubeQuantizer>(width);
    while (ci.output_scanline < height) {
      const JDIMENSION first = ci.output_scanline;
      s.rows = rows.data();
      s.maxLines = std::min(kScratchLines, height - first);
      ReadLines(s);
      for (JDIMENSION i = 0; i < s.linesRead; ++i) {
        std::uint8_t* row = base + rowBytes * (first + i);
        if (eightBit) {
          CMYKToColour<false>(rows[i], rgb.data(), width, inverted);
          quantizer->QuantizeRow(rgb.data(), row);
        } else {
          CMYKToColour<true>(rows[i], row, width, inverted);
        }
      }
    }
  }

  Run(s, [](TJpegSession& t) { jpeg_finish_decompress(&t.cinfo); });
  FBitmap = std::move(bitmap);
}

}  // namespace morvane
