// The AVIF decoder module: libavif behind the picture-module boundary. libavif gives the
// picture as it is coded; the module applies the file's crop (clap), rotation (irot) and
// mirror (imir) itself, so that the picture comes out as the file says it is shown.

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <avif/avif.h>
#include <dav1d/dav1d.h>

#include "Checked.h"
#include "PictureModule.h"

namespace morvane {

namespace {

// AV1 decoding threads: as many as the process may run on, at most this many. A single
// picture gains little from more, and a batch decodes several pictures at once.
constexpr int kMaxDecodeThreads = 8;

// Largest AV1 frame decoded: the bitmap's pixel cap. The host refuses a header beyond it
// before Decode, but the coded frame may differ from its header (libavif scales it to the
// header's size); this bounds what the AV1 decoder allocates for it.
constexpr std::uint32_t kMaxDecodedPixels = static_cast<std::uint32_t>(kMaxBitmapPixels);

// Frames a sequence may list. Only the first is decoded, but libavif reads the sample
// tables of all; an hour at 60 frames a second is more than any picture file holds.
constexpr std::uint32_t kMaxFrames = 1u << 18;

// Rows one thread converts to RGB at a time. A band of 4:2:0 is converted with
// kChromaMargin rows above and below it (one chroma row), which the chroma upsampling of
// its edge rows reads, and only its own rows are kept.
constexpr std::uint32_t kBandRows = 64;
constexpr std::uint32_t kChromaMargin = 2;

// Output pixels copied as one square when the picture is turned: the rows read and
// written then stay in the cache.
constexpr std::uint32_t kTurnTile = 64;

struct TAvifDecoderFree {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct TAvifImageFree {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};

// How the coded picture becomes the shown one: the clean aperture first, then the
// rotation, then the mirror (the order the HEIF format fixes).
struct TShowing {
  bool Crop = false;
  avifCropRect Rect{};      // the part of the coded picture shown
  std::uint32_t Turns = 0;  // anticlockwise quarter turns
  int Mirror = -1;          // -1 none; 0 top and bottom exchanged; 1 left and right
  bool Moves() const { return Turns != 0 || Mirror >= 0; }
};

struct TDecoder {
  std::unique_ptr<avifDecoder, TAvifDecoderFree> Avif;
  std::uint32_t CodedWidth = 0;
  std::uint32_t CodedHeight = 0;
  TShowing Showing;
  TModulePictureInfo Info{};
};

void Say(char* message, const char* text) { std::snprintf(message, kModuleMessageBytes, "%s", text); }

const char* Reason(avifResult result, const avifDiagnostics& diag) {
  switch (result) {
    case AVIF_RESULT_TRUNCATED_DATA:
      return "the file is cut short";
    case AVIF_RESULT_OUT_OF_MEMORY:
      return "out of memory";
    case AVIF_RESULT_INVALID_FTYP:
      return "not an AVIF picture";
    case AVIF_RESULT_NO_CONTENT:
    case AVIF_RESULT_NO_AV1_ITEMS_FOUND:
      return "the file holds no AV1 picture";
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
      return "libavif has no AV1 decoder";
    case AVIF_RESULT_UNSUPPORTED_DEPTH:
      return "the sample depth is not supported";
    case AVIF_RESULT_NOT_IMPLEMENTED:
      return "the file uses a feature libavif does not support";
    case AVIF_RESULT_INVALID_IMAGE_GRID:
      return "the picture grid is damaged";
    case AVIF_RESULT_COLOR_ALPHA_SIZE_MISMATCH:
    case AVIF_RESULT_ISPE_SIZE_MISMATCH:
      return "the parts of the picture differ in size";
    case AVIF_RESULT_BMFF_PARSE_FAILED:
      // libavif tells these causes apart only in its diagnostic text: a box that reaches
      // past the end of the file, a header beyond its own pixel limit, a sequence beyond
      // the frame limit.
      if (std::strstr(diag.error, "truncated") != nullptr) return "the file is cut short";
      if (std::strstr(diag.error, "too large") != nullptr) return "the picture is too large";
      if (std::strstr(diag.error, "imageCountLimit") != nullptr) return "the sequence lists too many frames";
      return "the file's boxes are damaged";
    default:
      return "the picture data is damaged";
  }
}

int DecodeThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int available = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(available, 1, kMaxDecodeThreads);
}

// The file's transforms of the coded picture. A clean aperture that libavif cannot turn
// into a crop of whole chroma samples (an odd offset or size in a subsampled picture,
// which the format does not allow) is left out: the whole picture is shown, as libavif's own tool
// shows it.
TShowing ShowingOf(const avifImage& image) {
  TShowing showing;
  if (image.transformFlags & AVIF_TRANSFORM_CLAP) {
    avifDiagnostics diag{};
    avifCropRect rect{};
    if (avifCropRectConvertCleanApertureBox(&rect, &image.clap, image.width, image.height, image.yuvFormat, &diag) &&
        rect.width > 0 && rect.height > 0 && (rect.width != image.width || rect.height != image.height)) {
      showing.Crop = true;
      showing.Rect = rect;
    }
  }
  if (image.transformFlags & AVIF_TRANSFORM_IROT) showing.Turns = image.irot.angle & 3u;
  if (image.transformFlags & AVIF_TRANSFORM_IMIR) showing.Mirror = image.imir.mode & 1;
  return showing;
}

void* Open(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message) {
  std::unique_ptr<TDecoder> d(new (std::nothrow) TDecoder);
  if (d != nullptr) d->Avif.reset(avifDecoderCreate());
  if (d == nullptr || d->Avif == nullptr) {
    Say(message, "out of memory");
    return nullptr;
  }
  avifDecoder* avif = d->Avif.get();
  avif->maxThreads = DecodeThreads();
  avif->imageCountLimit = kMaxFrames;
  // Files that libavif's strict checks refuse (no pixi property, an alpha item without
  // ispe, both from older encoders; a clean aperture it cannot apply) still decode
  // whole: none of them leaves the pixels in doubt.
  avif->strictFlags = AVIF_STRICT_DISABLED;
  avif->ignoreExif = AVIF_TRUE;
  avif->ignoreXMP = AVIF_TRUE;
  avifResult result = avifDecoderSetIOMemory(avif, bytes, size);
  if (result == AVIF_RESULT_OK) result = avifDecoderParse(avif);
  if (result != AVIF_RESULT_OK) {
    Say(message, Reason(result, avif->diag));
    return nullptr;
  }
  const avifImage& image = *avif->image;
  if (image.width == 0 || image.height == 0) {
    Say(message, "the picture has no pixels");
    return nullptr;
  }
  d->CodedWidth = image.width;
  d->CodedHeight = image.height;
  d->Showing = ShowingOf(image);
  std::uint32_t width = d->Showing.Crop ? d->Showing.Rect.width : image.width;
  std::uint32_t height = d->Showing.Crop ? d->Showing.Rect.height : image.height;
  if (d->Showing.Turns & 1u) std::swap(width, height);
  d->Info.Width = width;
  d->Info.Height = height;
  d->Info.Orientation = 1;
  d->Info.HasAlpha = avif->alphaPresent ? 1 : 0;
  // Lossless AV1 stores the colours themselves (identity matrix, no subsampling); every
  // other coding passes through a colour matrix and is taken as lossy.
  d->Info.Lossy =
      image.matrixCoefficients == AVIF_MATRIX_COEFFICIENTS_IDENTITY && image.yuvFormat == AVIF_PIXEL_FORMAT_YUV444 ? 0
                                                                                                                    : 1;
  *info = d->Info;
  return d.release();
}

// Converting the picture to 8-bit BGR(A) rows, band by band on several threads.
class TConversion {
public:
  TConversion(const avifImage& image, const avifRGBImage& settings, std::uint8_t* pixels, std::size_t rowBytes)
      : FImage(image), FSettings(settings), FPixels(pixels), FRowBytes(rowBytes),
        FMargin(image.yuvFormat == AVIF_PIXEL_FORMAT_YUV420 ? kChromaMargin : 0),
        FBands((image.height + kBandRows - 1) / kBandRows) {}

  // Whether every row was converted. The result is the same as that of one conversion
  // of the whole picture.
  bool Run(int threads) {
    if (threads <= 1 || FBands <= 1) return Whole();
    std::vector<std::thread> helpers;
    const auto wanted = static_cast<std::uint32_t>(threads) < FBands ? static_cast<std::uint32_t>(threads) : FBands;
    try {
      helpers.reserve(wanted - 1);
      for (std::uint32_t i = 1; i < wanted; ++i) helpers.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // Fewer threads than asked for: the ones there are do all the bands.
    }
    Work();
    for (std::thread& helper : helpers) helper.join();
    return !FFailed && FNext.load() >= FBands;
  }

private:
  bool Whole() {
    avifRGBImage rgb = FSettings;
    rgb.pixels = FPixels;
    rgb.rowBytes = static_cast<std::uint32_t>(FRowBytes);
    return avifImageYUVToRGB(&FImage, &rgb) == AVIF_RESULT_OK;
  }

  // Takes bands until none is left. A band with margins is converted into rows of its
  // own and its own rows copied out; one without goes straight into the target.
  void Work() {
    const std::uint32_t width = FImage.width, height = FImage.height;
    const std::size_t row = static_cast<std::size_t>(width) * avifRGBImagePixelSize(&FSettings);
    std::unique_ptr<std::uint8_t[]> scratch;
    if (FMargin > 0) scratch.reset(new (std::nothrow) std::uint8_t[row * (kBandRows + 2 * FMargin)]);
    std::unique_ptr<avifImage, TAvifImageFree> view(avifImageCreateEmpty());
    if ((FMargin > 0 && scratch == nullptr) || view == nullptr) {
      FFailed = true;
      return;
    }
    for (std::uint32_t band = FNext++; band < FBands && !FFailed; band = FNext++) {
      const std::uint32_t top = band * kBandRows, end = std::min(height, top + kBandRows);
      const std::uint32_t from = top > FMargin ? top - FMargin : 0, to = std::min(height, end + FMargin);
      const avifCropRect rect{0, from, width, to - from};
      avifRGBImage rgb = FSettings;
      rgb.width = width;
      rgb.height = to - from;
      rgb.pixels = FMargin > 0 ? scratch.get() : FPixels + top * FRowBytes;
      rgb.rowBytes = static_cast<std::uint32_t>(FMargin > 0 ? row : FRowBytes);
      if (avifImageSetViewRect(view.get(), &FImage, &rect) != AVIF_RESULT_OK ||
          avifImageYUVToRGB(view.get(), &rgb) != AVIF_RESULT_OK) {
        FFailed = true;
        return;
      }
      if (FMargin > 0)
        for (std::uint32_t y = top; y < end; ++y)
          std::memcpy(FPixels + y * FRowBytes, scratch.get() + (y - from) * row, row);
    }
  }

  const avifImage& FImage;
  const avifRGBImage& FSettings;
  std::uint8_t* const FPixels;
  const std::size_t FRowBytes;
  const std::uint32_t FMargin;
  const std::uint32_t FBands;
  std::atomic<std::uint32_t> FNext{0};
  std::atomic<bool> FFailed{false};
};

// Copies the converted picture into the target, turned and mirrored as the file says.
// Output pixel (x, y) comes from source pixel origin + x * stepX + y * stepY (in bytes):
// the transforms are affine, so three points give the whole mapping.
template <std::size_t Bpp>
void TurnInto(const std::uint8_t* source, std::size_t sourceRow, std::uint32_t sourceWidth,
              std::uint32_t sourceHeight, const TShowing& showing, std::uint8_t* target, std::size_t targetRow,
              std::uint32_t width, std::uint32_t height) {
  // Where output pixel (x, y) is in the source: undo the mirror, then the rotation.
  const auto sourceOf = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
    if (showing.Mirror == 0) y = static_cast<std::ptrdiff_t>(height) - 1 - y;
    if (showing.Mirror == 1) x = static_cast<std::ptrdiff_t>(width) - 1 - x;
    const auto w = static_cast<std::ptrdiff_t>(sourceWidth), h = static_cast<std::ptrdiff_t>(sourceHeight);
    std::ptrdiff_t sx = x, sy = y;
    switch (showing.Turns) {
      case 1: sx = w - 1 - y; sy = x; break;
      case 2: sx = w - 1 - x; sy = h - 1 - y; break;
      case 3: sx = y; sy = h - 1 - x; break;
      default: break;
    }
    return sy * static_cast<std::ptrdiff_t>(sourceRow) + sx * static_cast<std::ptrdiff_t>(Bpp);
  };
  const std::ptrdiff_t origin = sourceOf(0, 0);
  const std::ptrdiff_t stepX = sourceOf(1, 0) - origin;
  const std::ptrdiff_t stepY = sourceOf(0, 1) - origin;
  for (std::uint32_t ty = 0; ty < height; ty += kTurnTile) {
    const std::uint32_t yEnd = std::min(height, ty + kTurnTile);
    for (std::uint32_t tx = 0; tx < width; tx += kTurnTile) {
      const std::uint32_t xEnd = std::min(width, tx + kTurnTile);
      for (std::uint32_t y = ty; y < yEnd; ++y) {
        const std::uint8_t* from = source + origin + static_cast<std::ptrdiff_t>(y) * stepY +
                                   static_cast<std::ptrdiff_t>(tx) * stepX;
        std::uint8_t* to = target + y * targetRow + tx * Bpp;
        for (std::uint32_t x = tx; x < xEnd; ++x, from += stepX, to += Bpp) std::memcpy(to, from, Bpp);
      }
    }
  }
}

std::int32_t Decode(void* handle, const TModuleTarget* target, char* message) {
  auto* d = static_cast<TDecoder*>(handle);
  avifDecoder* avif = d->Avif.get();
  // The header is within the caps by now; the frame the AV1 decoder makes must be too.
  avif->imageSizeLimit = kMaxDecodedPixels;
  const avifResult result = avifDecoderNthImage(avif, 0);
  if (result != AVIF_RESULT_OK) {
    Say(message, Reason(result, avif->diag));
    return 0;
  }
  const avifImage* image = avif->image;
  if (image->width != d->CodedWidth || image->height != d->CodedHeight) {
    Say(message, "the coded picture differs in size from its header");
    return 0;
  }
  const TShowing& showing = d->Showing;
  std::unique_ptr<avifImage, TAvifImageFree> view;
  if (showing.Crop) {
    view.reset(avifImageCreateEmpty());
    if (view == nullptr) {
      Say(message, "out of memory");
      return 0;
    }
    if (avifImageSetViewRect(view.get(), image, &showing.Rect) != AVIF_RESULT_OK) {
      Say(message, "the picture data is damaged");
      return 0;
    }
    image = view.get();
  }

  const std::size_t bpp = d->Info.HasAlpha ? 4 : 3;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.depth = 8;  // libavif reduces deeper samples itself, rounding
  rgb.format = d->Info.HasAlpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
  rgb.alphaPremultiplied = AVIF_FALSE;  // straight alpha: a premultiplied file is divided out
  const std::size_t targetRow =
      target->Stride > 0 ? static_cast<std::size_t>(target->Stride) : d->Info.Width * bpp;
  if (targetRow < d->Info.Width * bpp || targetRow > UINT32_MAX) {
    Say(message, "the target rows are too short");
    return 0;
  }

  const int threads = DecodeThreads();
  if (!showing.Moves()) {
    // Straight into the target rows.
    if (!TConversion(*image, rgb, target->Pixels, targetRow).Run(threads)) {
      Say(message, "the picture data is damaged");
      return 0;
    }
    return 1;
  }

  // Turned or mirrored: converted as coded, then copied into place.
  const std::size_t sourceRow = static_cast<std::size_t>(image->width) * bpp;
  std::unique_ptr<std::uint8_t[]> converted(new (std::nothrow) std::uint8_t[sourceRow * image->height]);
  if (converted == nullptr) {
    Say(message, "out of memory");
    return 0;
  }
  if (!TConversion(*image, rgb, converted.get(), sourceRow).Run(threads)) {
    Say(message, "the picture data is damaged");
    return 0;
  }
  if (bpp == 4)
    TurnInto<4>(converted.get(), sourceRow, image->width, image->height, showing, target->Pixels, targetRow,
                d->Info.Width, d->Info.Height);
  else
    TurnInto<3>(converted.get(), sourceRow, image->width, image->height, showing, target->Pixels, targetRow,
                d->Info.Width, d->Info.Height);
  return 1;
}

void Close(void* handle) { delete static_cast<TDecoder*>(handle); }

const TPictureModuleApi kApi = {kPictureModuleVersion, &Open, &Decode, &Close, nullptr, nullptr};

}  // namespace

}  // namespace morvane

extern "C" __attribute__((visibility("default"))) const morvane::TPictureModuleApi* morvane_picture_module() {
  return &morvane::kApi;
}

// dav1d, the AV1 decoder libavif uses, writes what it finds wrong in a stream to stderr
// unless it is given a logger of its own, and libavif gives it none. libavif looks its
// dav1d functions up in this module's scope, where the module comes before libdav1d, so
// this dav1d_open is the one it calls: it opens dav1d with a logger that drops the text
// (the module's message says what failed).
extern "C" __attribute__((visibility("default"))) int dav1d_open(Dav1dContext** context, const Dav1dSettings* settings) {
  using TOpen = int (*)(Dav1dContext**, const Dav1dSettings*);
  static const auto open = reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, "dav1d_open"));
  if (open == nullptr || settings == nullptr) return DAV1D_ERR(ENOSYS);
  Dav1dSettings quiet = *settings;
  quiet.logger.cookie = nullptr;
  quiet.logger.callback = [](void*, const char*, va_list) {};
  return open(context, &quiet);
}
