// The TIFF decoder module: libtiff over the file's bytes in memory, the first picture (the
// first directory) only.
//
// It reads compression none, LZW, Deflate, PackBits and JPEG, predictors 1 and 2, strips
// and tiles, samples contiguous or in separate planes; grey of 1, 2, 4, 8 or 16 bits,
// palette of 1, 2, 4 or 8 bits, RGB of 8 or 16 bits and JPEG-compressed YCbCr (which
// libtiff turns into RGB), each with or without an alpha sample. Everything else is
// refused with a reason that names what the file holds. libtiff decodes whole strips or
// tiles into a small buffer of ours, and one pass per row turns them into the target's
// blue-green-red rows; the colours are those of libtiff's own RGBA reader, with straight
// alpha and 16-bit samples rounded to 8 bits.

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "PictureModule.h"

namespace morvane {

namespace {

// The module's reasons, in one table.
namespace Reasons {
constexpr const char* SOutOfMemory = "out of memory";
constexpr const char* SUnreadable = "not a readable TIFF picture";
constexpr const char* SDamaged = "the picture data is damaged";
constexpr const char* SNoSize = "the picture has no size";
constexpr const char* SCompression = "compression %s is not supported";
constexpr const char* SPredictor = "compression %s with predictor %u is not supported";
constexpr const char* SPredictorBits = "predictor 2 on %u-bit samples is not supported";
constexpr const char* SPhotometric = "photometric %s is not supported";
constexpr const char* SBits = "%u-bit samples are not supported";
constexpr const char* SPaletteBits = "%u-bit palette samples are not supported";
constexpr const char* SJpegBits = "JPEG compression of %u-bit samples is not supported";
constexpr const char* SSigned = "signed samples are not supported";
constexpr const char* SFloat = "floating-point samples are not supported";
constexpr const char* SSampleFormat = "sample format %u is not supported";
constexpr const char* SSamples = "photometric %s with %u samples a pixel is not supported";
constexpr const char* SExtraSubByte = "%u-bit samples with extra samples are not supported";
constexpr const char* SYCbCr = "photometric YCbCr without JPEG compression is not supported";
constexpr const char* SYCbCrPlanes = "photometric YCbCr in separate planes is not supported";
constexpr const char* STile = "tiles of %ux%u pixels are not supported";
constexpr const char* SRow = "rows of %llu bytes are not supported";
}  // namespace Reasons

// libtiff's own allocations, reading from memory, are its directory arrays and codec state
// (strips and tiles are decoded into our buffers). No picture within the host's pixel cap
// whose file is within its file cap needs a single one of more.
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t{256} << 20;
// A strip up to this size is decoded whole into one buffer, which lets libtiff inflate it
// in one call; a larger one (a picture stored as one strip) is decoded a row at a time, so
// that the picture is not held twice.
constexpr std::uint64_t kMaxStripBufferBytes = std::uint64_t{16} << 20;
// One row or one tile of the file's samples in a buffer of ours: 8 Mi pixels of 16-bit
// RGBA, a tile of 2048 x 2048 of them. Wider rows and larger tiles are refused rather than
// held beside the whole picture.
constexpr std::uint64_t kMaxRowBytes = std::uint64_t{64} << 20;
// Strips are decoded on up to this many threads, each with its own libtiff handle, once the
// picture is large enough to be worth it; a batch of pictures runs several decoders at once,
// so a few threads each are enough.
constexpr unsigned kMaxThreads = 4;
constexpr std::uint64_t kThreadedBytes = std::uint64_t{1} << 20;  // decoded bytes of the picture
constexpr std::uint32_t kStripsPerThread = 4;
constexpr std::uint64_t kMaxTileBytes = std::uint64_t{64} << 20;

void Say(char* message, const char* text) { std::snprintf(message, kModuleMessageBytes, "%s", text); }

// A reason with libtiff's own words after it, when it gave some.
void SayWithCause(char* message, const char* text, const char* cause) {
  if (cause[0] == 0)
    Say(message, text);
  else  // as much of libtiff's words as there is room for
    std::snprintf(message, kModuleMessageBytes, "%s: %.*s", text,
                  static_cast<int>(kModuleMessageBytes - std::min(std::strlen(text) + 3, kModuleMessageBytes)), cause);
}

const char* CompressionName(unsigned c) {
  switch (c) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_CCITTRLE: return "CCITT RLE";
    case COMPRESSION_CCITTFAX3: return "CCITT G3";
    case COMPRESSION_CCITTFAX4: return "CCITT G4";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_OJPEG: return "old-style JPEG";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_CCITTRLEW: return "CCITT RLEW";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_THUNDERSCAN: return "ThunderScan";
    case COMPRESSION_NEXT: return "NeXT";
    case COMPRESSION_PIXARFILM: return "Pixar film";
    case COMPRESSION_PIXARLOG: return "Pixar log";
    case COMPRESSION_DCS: return "Kodak DCS";
    case COMPRESSION_JBIG: return "JBIG";
    case COMPRESSION_SGILOG: return "SGI LogL";
    case COMPRESSION_SGILOG24: return "SGI LogLuv";
    case COMPRESSION_JP2000: return "JPEG 2000";
    case COMPRESSION_LERC: return "LERC";
    case COMPRESSION_LZMA: return "LZMA";
    case COMPRESSION_ZSTD: return "ZSTD";
    case COMPRESSION_WEBP: return "WebP";
    case COMPRESSION_JXL: return "JPEG XL";
    default: return nullptr;
  }
}

const char* PhotometricName(unsigned p) {
  switch (p) {
    case PHOTOMETRIC_MINISWHITE: return "min-is-white";
    case PHOTOMETRIC_MINISBLACK: return "min-is-black";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_CFA: return "CFA";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return nullptr;
  }
}

// A name from the table, or the number itself in a buffer of the caller's.
const char* Named(const char* name, unsigned value, char (&buffer)[16]) {
  if (name != nullptr) return name;
  std::snprintf(buffer, sizeof buffer, "%u", value);
  return buffer;
}

// The file's bytes as libtiff reads them: one position per handle over the shared bytes,
// which are also handed out as libtiff's memory map, so that strips are read in place.
struct TMemoryFile {
  const std::uint8_t* Bytes;
  std::uint64_t Size;
  std::uint64_t Position;
};

tmsize_t ReadBytes(thandle_t handle, void* buffer, tmsize_t count) {
  auto* f = static_cast<TMemoryFile*>(handle);
  if (count <= 0 || f->Position >= f->Size) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), f->Size - f->Position);
  std::memcpy(buffer, f->Bytes + f->Position, n);
  f->Position += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t WriteBytes(thandle_t, void*, tmsize_t) { return 0; }  // opened for reading only
toff_t SeekBytes(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<TMemoryFile*>(handle);
  // Offsets are unsigned: a step back arrives wrapped round, and wraps back here.
  const std::uint64_t base = whence == SEEK_CUR ? f->Position : whence == SEEK_END ? f->Size : 0;
  const std::uint64_t to = base + offset;
  if (static_cast<std::int64_t>(to) < 0) return static_cast<toff_t>(-1);
  f->Position = to;
  return to;
}
int CloseBytes(thandle_t) { return 0; }
toff_t SizeOfBytes(thandle_t handle) { return static_cast<TMemoryFile*>(handle)->Size; }
// libtiff only reads through the map (as it does through a read-only mmap of a file).
int MapBytes(thandle_t handle, void** base, toff_t* size) {
  auto* f = static_cast<TMemoryFile*>(handle);
  *base = const_cast<std::uint8_t*>(f->Bytes);
  *size = f->Size;
  return 1;
}
void UnmapBytes(thandle_t, void*, toff_t) {}

// libtiff's errors are kept (the first of each step) for the message; its warnings, on
// damage it works round, are dropped. Neither reaches the terminal.
struct TLibraryError {
  char Text[kModuleMessageBytes] = {};
};
int KeepError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* error = static_cast<TLibraryError*>(user);
  if (error->Text[0] == 0) std::vsnprintf(error->Text, sizeof error->Text, format, args);
  return 1;  // handled: the process-wide handler is not called
}
int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages libtiff gives before a handle of ours exists go to the process-wide handlers,
// which are silenced once.
void SilenceProcessHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

struct TCloseTiff {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TTiffPtr = std::unique_ptr<TIFF, TCloseTiff>;

// One libtiff handle over the bytes, with its own position and its own error text (handles
// decode on threads of their own).
struct THandle {
  TMemoryFile File;
  TLibraryError Error;
  TTiffPtr Tiff;
};

// A handle, whose Tiff is null (and Error says why) when libtiff cannot read the file;
// null only when memory runs out.
std::unique_ptr<THandle> OpenHandle(const std::uint8_t* bytes, std::size_t size) {
  std::unique_ptr<THandle> handle(new (std::nothrow) THandle{{bytes, size, 0}, {}, nullptr});
  const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                           &TIFFOpenOptionsFree);
  if (handle == nullptr || options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibraryAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &KeepError, &handle->Error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &DropWarning, nullptr);
  handle->Tiff.reset(TIFFClientOpenExt("TIFF", "r", &handle->File, &ReadBytes, &WriteBytes, &SeekBytes,
                                       &CloseBytes, &SizeOfBytes, &MapBytes, &UnmapBytes, options.get()));
  return handle;
}

// ---- Rows --------------------------------------------------------------------------

enum TColour : std::uint8_t { coIndexed, coRgb };  // grey and palette go through a map

// What a span of stored pixels needs to become target pixels.
struct TConvert {
  const std::uint8_t* Map;       // 256 blue-green-red triples: grey levels or the palette
  const std::uint8_t* Straight;  // [alpha][premultiplied colour] -> straight colour, 8 bits
  unsigned Step;                 // samples a pixel in the source
  unsigned Bits;                 // 1, 2, 4 or 8 for indexed pixels without alpha
  bool Invert;                   // 16-bit min-is-white grey
};
using TConvertSpan = void (*)(const TConvert&, const std::uint8_t*, std::uint8_t*, std::uint32_t);

inline std::uint8_t Reduce16(unsigned v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

// Premultiplied 16-bit colour to straight 8-bit, from the full samples.
inline std::uint8_t Straight16(unsigned c, unsigned a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
}

void IndexedSubByte(const TConvert& c, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  const unsigned bits = c.Bits, mask = (1u << bits) - 1, perByte = 8 / bits;
  for (std::uint32_t x = 0; x < count; ++x, dst += 3) {
    const unsigned shift = 8 - bits * (x % perByte + 1);
    const std::uint8_t* m = c.Map + 3 * ((src[x / perByte] >> shift) & mask);
    dst[0] = m[0];
    dst[1] = m[1];
    dst[2] = m[2];
  }
}

void Indexed8(const TConvert& c, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  const unsigned step = c.Step;
  for (std::uint32_t x = 0; x < count; ++x, src += step, dst += 3) {
    const std::uint8_t* m = c.Map + 3 * src[0];
    dst[0] = m[0];
    dst[1] = m[1];
    dst[2] = m[2];
  }
}

template <bool Associated>
void Indexed8Alpha(const TConvert& c, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  const unsigned step = c.Step;
  for (std::uint32_t x = 0; x < count; ++x, src += step, dst += 4) {
    const unsigned a = src[1];
    const std::uint8_t* m = c.Map + 3 * (Associated ? c.Straight[256 * a + src[0]] : src[0]);
    dst[0] = m[0];
    dst[1] = m[1];
    dst[2] = m[2];
    dst[3] = static_cast<std::uint8_t>(a);
  }
}

template <bool Alpha, bool Associated>
void Grey16(const TConvert& c, const std::uint8_t* src8, std::uint8_t* dst, std::uint32_t count) {
  const auto* src = reinterpret_cast<const std::uint16_t*>(src8);
  const unsigned step = c.Step, flip = c.Invert ? 65535u : 0u;
  for (std::uint32_t x = 0; x < count; ++x, src += step, dst += Alpha ? 4 : 3) {
    unsigned v = src[0];
    if (Alpha && Associated) v = Straight16(v, src[1]) * 257u;
    const std::uint8_t g = Reduce16(v ^ flip);
    dst[0] = dst[1] = dst[2] = g;
    if (Alpha) dst[3] = Reduce16(src[1]);
  }
}

// The routines below with as many source as target bytes a pixel also work in place
// (src == dst): each pixel is read whole before it is written.
void Rgb8(const TConvert& c, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  const unsigned step = c.Step;
  for (std::uint32_t x = 0; x < count; ++x, src += step, dst += 3) {
    const std::uint8_t r = src[0], g = src[1], b = src[2];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
  }
}

// Four samples a pixel, straight alpha: red and blue swapped, a word at a time.
void Rgba8Straight(const TConvert&, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  for (std::uint32_t x = 0; x < count; ++x, src += 4, dst += 4) {
    std::uint32_t p;
    std::memcpy(&p, src, 4);
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(dst, &p, 4);
  }
}

template <bool Associated>
void Rgb8Alpha(const TConvert& c, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  const unsigned step = c.Step;
  for (std::uint32_t x = 0; x < count; ++x, src += step, dst += 4) {
    const std::uint8_t r = src[0], g = src[1], b = src[2], a = src[3];
    const std::uint8_t* s = Associated ? c.Straight + 256 * a : nullptr;
    dst[0] = Associated ? s[b] : b;
    dst[1] = Associated ? s[g] : g;
    dst[2] = Associated ? s[r] : r;
    dst[3] = a;
  }
}

template <bool Alpha, bool Associated>
void Rgb16(const TConvert& c, const std::uint8_t* src8, std::uint8_t* dst, std::uint32_t count) {
  const auto* src = reinterpret_cast<const std::uint16_t*>(src8);
  const unsigned step = c.Step;
  for (std::uint32_t x = 0; x < count; ++x, src += step, dst += Alpha ? 4 : 3) {
    if (Alpha && Associated) {
      const unsigned a = src[3];
      dst[0] = Straight16(src[2], a);
      dst[1] = Straight16(src[1], a);
      dst[2] = Straight16(src[0], a);
    } else {
      dst[0] = Reduce16(src[2]);
      dst[1] = Reduce16(src[1]);
      dst[2] = Reduce16(src[0]);
    }
    if (Alpha) dst[3] = Reduce16(src[3]);
  }
}

// ---- The decoder ---------------------------------------------------------------------

struct TDecoder {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Size = 0;
  std::unique_ptr<THandle> Main;
  TModulePictureInfo Info{};
  TColour Colour = coRgb;
  unsigned Bits = 8;
  unsigned Samples = 1;    // samples a pixel as stored
  unsigned Channels = 1;   // colour samples: 1 or 3
  bool Alpha = false;      // the sample after the colour samples is alpha
  bool Associated = false;
  bool Separate = false;   // planes of one sample each
  bool Tiled = false;
  bool MinIsWhite = false;
  bool JpegToRgb = false;  // JPEG-compressed YCbCr, which libtiff turns into RGB
  std::uint8_t Map[3 * 256] = {};
};

// Grey levels as libtiff's RGBA reader gives them: n-bit values spread over 0..255 (exact
// for 1, 2, 4 and 8 bits), turned over for min-is-white.
void MakeGreyMap(TDecoder& d) {
  const unsigned bits = d.Bits == 16 ? 8 : d.Bits, range = (1u << bits) - 1;
  for (unsigned v = 0; v <= range; ++v) {
    const auto g = static_cast<std::uint8_t>((d.MinIsWhite ? range - v : v) * 255 / range);
    d.Map[3 * v] = d.Map[3 * v + 1] = d.Map[3 * v + 2] = g;
  }
}

// The palette as libtiff's RGBA reader takes it: 16-bit entries keep their high byte, and
// a palette whose entries all fit 8 bits (written so by some programs) is taken as 8-bit.
bool MakePaletteMap(TDecoder& d) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (TIFFGetField(d.Main->Tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
      green == nullptr || blue == nullptr)
    return false;
  const unsigned n = 1u << d.Bits;
  bool eightBit = true;
  for (unsigned i = 0; i < n; ++i)
    if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) eightBit = false;
  const unsigned shift = eightBit ? 0 : 8;
  for (unsigned i = 0; i < n; ++i) {
    d.Map[3 * i] = static_cast<std::uint8_t>(blue[i] >> shift);
    d.Map[3 * i + 1] = static_cast<std::uint8_t>(green[i] >> shift);
    d.Map[3 * i + 2] = static_cast<std::uint8_t>(red[i] >> shift);
  }
  return true;
}

// Sets a handle up as the layout asks, before anything is decoded through it.
bool Prepare(const TDecoder& d, THandle& handle) {
  return !d.JpegToRgb || TIFFSetField(handle.Tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
}

// Reads the layout of the first directory; a refusal says why in message.
bool ReadLayout(TDecoder& d, char* message) {
  TIFF* tif = d.Main->Tiff.get();
  char number[16];
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) {
    Say(message, Reasons::SNoSize);
    return false;
  }
  std::uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1, format = SAMPLEFORMAT_UINT,
                planar = PLANARCONFIG_CONTIG, predictor = PREDICTOR_NONE, orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);

  const bool jpeg = compression == COMPRESSION_JPEG;
  const bool predicted = compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
                         compression == COMPRESSION_DEFLATE;
  if (!predicted && !jpeg && compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SCompression,
                  Named(CompressionName(compression), compression, number));
    return false;
  }
  if (predicted) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    if (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL) {
      std::snprintf(message, kModuleMessageBytes, Reasons::SPredictor, CompressionName(compression), predictor);
      return false;
    }
  }
  if (format == SAMPLEFORMAT_INT) {
    Say(message, Reasons::SSigned);
    return false;
  }
  if (format == SAMPLEFORMAT_IEEEFP) {
    Say(message, Reasons::SFloat);
    return false;
  }
  if (format != SAMPLEFORMAT_UINT) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SSampleFormat, format);
    return false;
  }

  std::uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
    // A file that does not say: grey for one sample, RGB for three or more, as libtiff's
    // RGBA reader guesses.
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      d.Colour = coIndexed;
      d.Channels = 1;
      d.MinIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
      break;
    case PHOTOMETRIC_PALETTE:
      d.Colour = coIndexed;
      d.Channels = 1;
      break;
    case PHOTOMETRIC_RGB:
      d.Colour = coRgb;
      d.Channels = 3;
      break;
    case PHOTOMETRIC_YCBCR:
      if (!jpeg) {
        Say(message, Reasons::SYCbCr);
        return false;
      }
      if (planar == PLANARCONFIG_SEPARATE) {
        Say(message, Reasons::SYCbCrPlanes);
        return false;
      }
      d.Colour = coRgb;
      d.Channels = 3;
      break;
    default:
      std::snprintf(message, kModuleMessageBytes, Reasons::SPhotometric,
                    Named(PhotometricName(photometric), photometric, number));
      return false;
  }
  if (samples < d.Channels || (photometric == PHOTOMETRIC_YCBCR && samples != 3)) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SSamples, PhotometricName(photometric), samples);
    return false;
  }

  const bool bitsOk = d.Colour == coRgb ? bits == 8 || bits == 16
                                        : bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
  if (!bitsOk) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SBits, bits);
    return false;
  }
  if (photometric == PHOTOMETRIC_PALETTE && bits == 16) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SPaletteBits, bits);
    return false;
  }
  if (jpeg && bits != 8) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SJpegBits, bits);
    return false;
  }
  if (bits < 8 && samples > 1) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SExtraSubByte, bits);
    return false;
  }
  if (predictor == PREDICTOR_HORIZONTAL && bits < 8) {
    std::snprintf(message, kModuleMessageBytes, Reasons::SPredictorBits, bits);
    return false;
  }

  // Alpha as libtiff's RGBA reader finds it: the first extra sample when it says it is
  // alpha; an unspecified one after three or more samples, or a fourth sample of RGB that
  // the file does not describe at all, counts as associated alpha.
  std::uint16_t extras = 0;
  std::uint16_t* kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
  if (extras >= 1 && kinds != nullptr && samples > d.Channels) {
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA) {
      d.Alpha = true;
      d.Associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    } else if (kinds[0] == EXTRASAMPLE_UNSPECIFIED && samples > 3) {
      d.Alpha = d.Associated = true;
    }
  } else if (extras == 0 && samples == 4 && photometric == PHOTOMETRIC_RGB) {
    d.Alpha = d.Associated = true;
  }
  // A palette index has nothing to be multiplied with.
  if (photometric == PHOTOMETRIC_PALETTE) d.Associated = false;

  d.Bits = bits;
  d.Samples = samples;
  d.Separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
  d.Tiled = TIFFIsTiled(tif) != 0;
  if (photometric == PHOTOMETRIC_PALETTE) {
    if (!MakePaletteMap(d)) {
      SayWithCause(message, Reasons::SDamaged, d.Main->Error.Text);
      return false;
    }
  } else if (d.Colour == coIndexed) {
    MakeGreyMap(d);
  }
  d.JpegToRgb = jpeg && photometric == PHOTOMETRIC_YCBCR;
  if (!Prepare(d, *d.Main)) {
    SayWithCause(message, Reasons::SDamaged, d.Main->Error.Text);
    return false;
  }
  if (d.Tiled) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const std::uint64_t tileBytes = TIFFTileSize64(tif);
    if (tileWidth == 0 || tileHeight == 0 || tileBytes == 0 || tileBytes > kMaxTileBytes) {
      std::snprintf(message, kModuleMessageBytes, Reasons::STile, tileWidth, tileHeight);
      return false;
    }
  } else {
    const std::uint64_t rowBytes = TIFFScanlineSize64(tif);
    if (rowBytes == 0) {
      SayWithCause(message, Reasons::SDamaged, d.Main->Error.Text);
      return false;
    }
    if (rowBytes > kMaxRowBytes) {
      std::snprintf(message, kModuleMessageBytes, Reasons::SRow, static_cast<unsigned long long>(rowBytes));
      return false;
    }
  }

  d.Info.Width = width;
  d.Info.Height = height;
  d.Info.Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  d.Info.HasAlpha = d.Alpha ? 1 : 0;
  d.Info.Lossy = jpeg ? 1 : 0;
  return true;
}

// The row routine for spans whose pixels hold step samples, the alpha sample (if any)
// right after the colour samples.
TConvertSpan ChooseConvert(const TDecoder& d, unsigned step) {
  if (d.Colour == coIndexed) {
    if (d.Bits < 8) return &IndexedSubByte;
    if (d.Bits == 8) {
      if (!d.Alpha) return &Indexed8;
      return d.Associated ? &Indexed8Alpha<true> : &Indexed8Alpha<false>;
    }
    if (!d.Alpha) return &Grey16<false, false>;
    return d.Associated ? &Grey16<true, true> : &Grey16<true, false>;
  }
  if (d.Bits == 8) {
    if (!d.Alpha) return &Rgb8;
    if (!d.Associated) return step == 4 ? &Rgba8Straight : &Rgb8Alpha<false>;
    return &Rgb8Alpha<true>;
  }
  if (!d.Alpha) return &Rgb16<false, false>;
  return d.Associated ? &Rgb16<true, true> : &Rgb16<true, false>;
}

struct TTarget {
  std::uint8_t* Pixels;
  std::ptrdiff_t Stride;
  unsigned PixelBytes;
  std::uint8_t* Row(std::uint32_t y, std::uint32_t x) const {
    return Pixels + static_cast<std::ptrdiff_t>(y) * Stride + static_cast<std::ptrdiff_t>(x) * PixelBytes;
  }
};

// A buffer of ours that a failed allocation leaves empty rather than throwing.
struct TBuffer {
  std::unique_ptr<std::uint8_t[]> Data;
  bool Allocate(std::uint64_t bytes) {
    Data.reset(new (std::nothrow) std::uint8_t[bytes]);
    return Data != nullptr;
  }
};

// The samples used from separate planes: the colour planes and the alpha plane.
unsigned UsedPlanes(const TDecoder& d) { return d.Channels + (d.Alpha ? 1u : 0u); }

// Interleaves count pixels from one buffer per used plane (8 or 16 bits a sample) into
// a contiguous row of planes samples a pixel.
void Interleave(const std::uint8_t* const* planes, unsigned count, unsigned bytes, std::uint32_t pixels,
                std::uint8_t* row) {
  for (unsigned p = 0; p < count; ++p) {
    const std::uint8_t* s = planes[p];
    std::uint8_t* t = row + p * bytes;
    const std::size_t step = static_cast<std::size_t>(count) * bytes;
    if (bytes == 1)
      for (std::uint32_t x = 0; x < pixels; ++x) t[x * step] = s[x];
    else
      for (std::uint32_t x = 0; x < pixels; ++x) std::memcpy(t + x * step, s + 2 * x, 2);
  }
}

class TDecodeRun {
public:
  TDecodeRun(TDecoder& d, const TTarget& target, char* message) : D(d), Target(target), Message(message) {}

  bool Run() {
    D.Main->Error.Text[0] = 0;
    if (D.Bits == 8 && D.Alpha && D.Associated && !MakeStraightTable()) return OutOfMemory();
    Convert = TConvert{D.Map, Straight.Data.get(), D.Separate ? UsedPlanes(D) : D.Samples, D.Bits,
                       D.MinIsWhite && D.Bits == 16};
    Span = ChooseConvert(D, Convert.Step);
    if (D.Tiled) return Tiles();
    return D.Separate ? SeparateStrips() : Strips();
  }

private:
  TDecoder& D;
  TTarget Target;
  char* Message;
  TConvert Convert{};
  TConvertSpan Span = nullptr;
  TBuffer Straight;  // [alpha][premultiplied colour] -> straight colour

  bool Damaged(const THandle& handle) {
    SayWithCause(Message, Reasons::SDamaged, handle.Error.Text);
    return false;
  }
  bool Damaged() { return Damaged(*D.Main); }
  bool OutOfMemory() {
    Say(Message, Reasons::SOutOfMemory);
    return false;
  }

  bool MakeStraightTable() {
    if (!Straight.Allocate(256 * 256)) return false;
    std::uint8_t* t = Straight.Data.get();
    std::memset(t, 0, 256);  // no alpha: no colour
    for (unsigned a = 1; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c) t[256 * a + c] = static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
    return true;
  }

  // Contiguous samples in strips. Where a stored row is a target row byte for byte (8-bit
  // RGB or RGBA with no other sample) a strip is decoded straight into the target rows and
  // turned in place; otherwise into a buffer and converted from there. Large pictures are
  // decoded on several threads, a strip at a time each; strips too large for a buffer are
  // decoded a row at a time.
  bool Strips() {
    TIFF* tif = D.Main->Tiff.get();
    const std::uint32_t height = D.Info.Height, width = D.Info.Width;
    const std::uint64_t rowBytes = TIFFScanlineSize64(tif);
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    const std::uint64_t stripBytes = TIFFVStripSize64(tif, rowsPerStrip);
    const bool direct = D.Colour == coRgb && D.Bits == 8 && D.Samples == Target.PixelBytes &&
                        rowBytes == std::uint64_t{width} * Target.PixelBytes &&
                        (height == 1 || Target.Stride == static_cast<std::ptrdiff_t>(rowBytes));
    if (stripBytes == 0 || stripBytes < rowBytes * rowsPerStrip || (!direct && stripBytes > kMaxStripBufferBytes))
      return Rows();
    const std::uint32_t strips = (height - 1) / rowsPerStrip + 1;
    unsigned threads = 1;
    if (rowBytes * height >= kThreadedBytes)
      threads = std::clamp<unsigned>(std::min(std::thread::hardware_concurrency(), strips / kStripsPerThread), 1,
                                     kMaxThreads);
    TStripWork work;
    work.Direct = direct;
    work.RowsPerStrip = rowsPerStrip;
    work.RowBytes = rowBytes;
    work.Strips = strips;
    std::vector<std::unique_ptr<THandle>> extra;
    std::vector<std::thread> running;
    try {
      extra.reserve(threads - 1);
      running.reserve(threads - 1);
      for (unsigned t = 1; t < threads; ++t) {
        std::unique_ptr<THandle> handle = OpenHandle(D.Bytes, D.Size);
        if (handle == nullptr || handle->Tiff == nullptr || !Prepare(D, *handle)) break;
        extra.push_back(std::move(handle));
      }
      for (const std::unique_ptr<THandle>& handle : extra)
        running.emplace_back([this, &work, h = handle.get()] { DecodeStrips(*h, work); });
    } catch (const std::exception&) {
      // Fewer threads, or none, to be had: the strips left over are decoded on this one.
    }
    DecodeStrips(*D.Main, work);
    for (std::thread& t : running) t.join();
    if (work.OutOfMemory) return OutOfMemory();
    if (work.FailedStrip != kNoStrip) {
      SayWithCause(Message, Reasons::SDamaged, work.FailedError.Text);
      return false;
    }
    return true;
  }

  static constexpr std::uint32_t kNoStrip = 0xFFFFFFFFu;
  // The strips shared out among the threads: each takes the next one not yet taken.
  struct TStripWork {
    bool Direct = false;
    std::uint32_t RowsPerStrip = 1;
    std::uint64_t RowBytes = 0;
    std::uint32_t Strips = 0;
    std::atomic<std::uint32_t> Next{0};
    std::mutex Lock;
    std::uint32_t FailedStrip = kNoStrip;  // the first strip that failed, under Lock
    TLibraryError FailedError;
    bool OutOfMemory = false;
  };

  void DecodeStrips(THandle& handle, TStripWork& work) {
    TIFF* tif = handle.Tiff.get();
    TBuffer buffer;
    if (!work.Direct && !buffer.Allocate(TIFFVStripSize64(tif, work.RowsPerStrip))) {
      const std::lock_guard lock(work.Lock);
      work.OutOfMemory = true;
      return;
    }
    const std::uint32_t height = D.Info.Height, width = D.Info.Width;
    for (;;) {
      const std::uint32_t strip = work.Next.fetch_add(1);
      if (strip >= work.Strips) return;
      const std::uint32_t y0 = strip * work.RowsPerStrip, rows = std::min(work.RowsPerStrip, height - y0);
      const tmsize_t want = static_cast<tmsize_t>(TIFFVStripSize64(tif, rows));
      std::uint8_t* into = work.Direct ? Target.Row(y0, 0) : buffer.Data.get();
      if (TIFFReadEncodedStrip(tif, strip, into, want) < want) {
        const std::lock_guard lock(work.Lock);
        if (strip < work.FailedStrip) {
          work.FailedStrip = strip;
          work.FailedError = handle.Error;
        }
        work.Next.store(work.Strips);  // the others stop at their next strip
        return;
      }
      for (std::uint32_t r = 0; r < rows; ++r)
        Span(Convert, into + r * work.RowBytes, Target.Row(y0 + r, 0), width);
    }
  }

  // Contiguous strips a row at a time, into one row buffer.
  bool Rows() {
    TIFF* tif = D.Main->Tiff.get();
    TBuffer buffer;
    if (!buffer.Allocate(TIFFScanlineSize64(tif))) return OutOfMemory();
    for (std::uint32_t y = 0; y < D.Info.Height; ++y) {
      if (TIFFReadScanline(tif, buffer.Data.get(), y, 0) < 0) return Damaged();
      Span(Convert, buffer.Data.get(), Target.Row(y, 0), D.Info.Width);
    }
    return true;
  }

  // Separate planes in strips: one handle per used plane, each reading its plane's rows in
  // order, so that no strip is decoded twice however large it is.
  bool SeparateStrips() {
    const unsigned planes = UsedPlanes(D), bytes = D.Bits / 8;
    std::unique_ptr<THandle> extra[4];
    TIFF* tiffs[4] = {};
    tiffs[0] = D.Main->Tiff.get();
    const THandle* handles[4] = {D.Main.get()};
    for (unsigned p = 1; p < planes; ++p) {
      extra[p] = OpenHandle(D.Bytes, D.Size);
      if (extra[p] == nullptr) return OutOfMemory();
      if (extra[p]->Tiff == nullptr || !Prepare(D, *extra[p])) return Damaged(*extra[p]);
      tiffs[p] = extra[p]->Tiff.get();
      handles[p] = extra[p].get();
    }
    const std::uint64_t rowBytes = TIFFScanlineSize64(tiffs[0]);
    const std::uint32_t width = D.Info.Width;
    if (rowBytes < std::uint64_t{width} * bytes) return Damaged();
    TBuffer rows[4], row;
    for (unsigned p = 0; p < planes; ++p)
      if (!rows[p].Allocate(rowBytes)) return OutOfMemory();
    if (!row.Allocate(rowBytes * planes)) return OutOfMemory();
    const std::uint8_t* sources[4] = {};
    for (unsigned p = 0; p < planes; ++p) sources[p] = rows[p].Data.get();
    for (std::uint32_t y = 0; y < D.Info.Height; ++y) {
      for (unsigned p = 0; p < planes; ++p)
        if (TIFFReadScanline(tiffs[p], rows[p].Data.get(), y, static_cast<std::uint16_t>(p)) < 0)
          return Damaged(*handles[p]);
      Interleave(sources, planes, bytes, width, row.Data.get());
      Span(Convert, row.Data.get(), Target.Row(y, 0), width);
    }
    return true;
  }

  // Tiles, contiguous or one tile per used plane, each clipped to the picture.
  bool Tiles() {
    TIFF* tif = D.Main->Tiff.get();
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const std::uint64_t tileBytes = TIFFTileSize64(tif), tileRowBytes = TIFFTileRowSize64(tif);
    const unsigned planes = D.Separate ? UsedPlanes(D) : 1, bytes = D.Bits / 8;
    if (tileRowBytes == 0 || tileRowBytes * tileHeight > tileBytes) return Damaged();
    TBuffer tiles[4], row;
    for (unsigned p = 0; p < planes; ++p)
      if (!tiles[p].Allocate(tileBytes)) return OutOfMemory();
    if (D.Separate && !row.Allocate(tileRowBytes * planes)) return OutOfMemory();
    const std::uint32_t width = D.Info.Width, height = D.Info.Height;
    for (std::uint32_t y0 = 0; y0 < height; y0 += tileHeight) {
      const std::uint32_t rows = std::min(tileHeight, height - y0);
      for (std::uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
        const std::uint32_t pixels = std::min(tileWidth, width - x0);
        for (unsigned p = 0; p < planes; ++p) {
          const std::uint32_t tile = TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(p));
          if (TIFFReadEncodedTile(tif, tile, tiles[p].Data.get(), static_cast<tmsize_t>(tileBytes)) < 0)
            return Damaged();
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
          std::uint8_t* to = Target.Row(y0 + r, x0);
          if (!D.Separate) {
            Span(Convert, tiles[0].Data.get() + r * tileRowBytes, to, pixels);
            continue;
          }
          const std::uint8_t* sources[4] = {};
          for (unsigned p = 0; p < planes; ++p) sources[p] = tiles[p].Data.get() + r * tileRowBytes;
          Interleave(sources, planes, bytes, pixels, row.Data.get());
          Span(Convert, row.Data.get(), to, pixels);
        }
      }
    }
    return true;
  }
};

void* Open(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message) {
  SilenceProcessHandlers();
  std::unique_ptr<TDecoder> d(new (std::nothrow) TDecoder);
  if (d == nullptr) {
    Say(message, Reasons::SOutOfMemory);
    return nullptr;
  }
  d->Bytes = bytes;
  d->Size = size;
  d->Main = OpenHandle(bytes, size);
  if (d->Main == nullptr) {
    Say(message, Reasons::SOutOfMemory);
    return nullptr;
  }
  if (d->Main->Tiff == nullptr) {
    SayWithCause(message, Reasons::SUnreadable, d->Main->Error.Text);
    return nullptr;
  }
  if (!ReadLayout(*d, message)) return nullptr;
  *info = d->Info;
  return d.release();
}

std::int32_t Decode(void* handle, const TModuleTarget* target, char* message) {
  auto* d = static_cast<TDecoder*>(handle);
  const TTarget to{target->Pixels, target->Stride, d->Alpha ? 4u : 3u};
  try {
    return TDecodeRun(*d, to, message).Run() ? 1 : 0;
  } catch (const std::exception&) {  // an allocation of the standard library's; none crosses
    Say(message, Reasons::SOutOfMemory);
    return 0;
  }
}

void Close(void* handle) { delete static_cast<TDecoder*>(handle); }

const TPictureModuleApi kApi = {kPictureModuleVersion, &Open, &Decode, &Close, nullptr, nullptr};

}  // namespace

}  // namespace morvane

extern "C" __attribute__((visibility("default"))) const morvane::TPictureModuleApi* morvane_picture_module() {
  return &morvane::kApi;
}
