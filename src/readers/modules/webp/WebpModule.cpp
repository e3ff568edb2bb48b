// The WebP decoder module: libwebp behind the picture-module boundary.
//
// A still picture (lossy, lossless, with or without alpha) is decoded by libwebp straight
// into the target rows, with the library's own defaults (fancy upsampling, no dithering),
// so its pixels are those of libwebp's reference tool. An animation gives its first frame
// as libwebp's animation decoder composites it: the first frame is always a key frame, so
// the canvas is transparent black wherever the frame does not cover it, and the frame is
// decoded at its offset with nothing to blend with. Decoding it in place here spares the
// animation decoder's two canvases of the picture's size.
//
// A file cut short is refused: libwebp decodes a still picture only once it has all of it.
// An animation cut short after its first frame still gives that frame.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <webp/decode.h>
#include <webp/demux.h>

#include "Checked.h"
#include "ExifOrientation.h"
#include "PictureModule.h"

namespace morvane {

namespace {

// The module's reasons, as the host puts them after the file's name.
constexpr const char* kNotWebp = "not a WebP picture";
constexpr const char* kHeaderDamaged = "the picture header is damaged";
constexpr const char* kCutShort = "the file is cut short";
constexpr const char* kDamaged = "the picture data is damaged";
constexpr const char* kUnsupported = "the picture uses a feature that is not supported";
constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kWrongLibrary = "the WebP library is of another version";
constexpr const char* kBadTarget = "the target rows are shorter than the picture";
constexpr const char* kTooMuchMemory = "the picture needs more than 1 GiB of memory to decode";

// The most one picture may take while it decodes: its file, the target rows and
// libwebp's own buffers together (a picture file is allowed no more). Within the pixel cap
// it is the library's buffers that can pass it: a lossless bitstream is held whole as
// 32-bit pixels, and the alpha of a lossy one as a plane of its own besides its lossless
// stream (32-bit pixels unless it is a palette); lossy colour needs a few rows only.
constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{1} << 30;

void Say(char* message, const char* text) { std::snprintf(message, kModuleMessageBytes, "%s", text); }

const char* ReasonOf(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return kCutShort;
    case VP8_STATUS_OUT_OF_MEMORY: return kOutOfMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return kUnsupported;
    default: return kDamaged;
  }
}

// The first frame of an animation: where it lies on the canvas and its own bitstream
// (ALPH and VP8, or VP8L), which points into the file's bytes.
struct TFrame {
  std::uint32_t X = 0;
  std::uint32_t Y = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  const std::uint8_t* Bytes = nullptr;
  std::size_t Size = 0;
  bool Complete = false;
};

struct TDecoder {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Size = 0;
  TModulePictureInfo Info{};
  bool Animated = false;
  TFrame First;
};

struct TDemuxDelete {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using TDemuxer = std::unique_ptr<WebPDemuxer, TDemuxDelete>;

// The extended header (VP8X) right after "RIFF size WEBP": its flags byte, or 0 for a
// simple file. The chunks it announces (EXIF, animation) are read through the demuxer.
constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::uint8_t kExifFlag = 0x08;
std::uint8_t ExtendedFlags(const std::uint8_t* bytes, std::size_t size) {
  if (size < kRiffHeaderBytes + 9 || std::memcmp(bytes + kRiffHeaderBytes, "VP8X", 4) != 0) return 0;
  return bytes[kRiffHeaderBytes + 8];
}

// The orientation of the file's EXIF chunk. Some writers keep the "Exif\0\0" mark of
// JPEG's APP1 segment before the TIFF structure; it is skipped.
int OrientationOf(const WebPDemuxer* demuxer) {
  WebPChunkIterator chunk;
  if (!WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) return 1;
  const std::uint8_t* exif = chunk.chunk.bytes;
  std::size_t size = chunk.chunk.size;
  if (size >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0) {
    exif += 6;
    size -= 6;
  }
  const int orientation = ExifOrientation(exif, size);
  WebPDemuxReleaseChunkIterator(&chunk);
  return orientation;
}

// Reads the first frame of an animation; false when the demuxer has none within the
// canvas.
bool ReadFirstFrame(const WebPDemuxer* demuxer, const TModulePictureInfo& canvas, TFrame& frame) {
  WebPIterator iter;
  if (!WebPDemuxGetFrame(demuxer, 1, &iter)) return false;
  // The demuxer keeps frames within the canvas; the target's bounds rest on it, so it is
  // checked here too.
  const bool within = iter.x_offset >= 0 && iter.y_offset >= 0 && iter.width > 0 && iter.height > 0 &&
                      std::uint64_t(iter.x_offset) + std::uint64_t(iter.width) <= canvas.Width &&
                      std::uint64_t(iter.y_offset) + std::uint64_t(iter.height) <= canvas.Height;
  if (within) {
    frame.X = static_cast<std::uint32_t>(iter.x_offset);
    frame.Y = static_cast<std::uint32_t>(iter.y_offset);
    frame.Width = static_cast<std::uint32_t>(iter.width);
    frame.Height = static_cast<std::uint32_t>(iter.height);
    frame.Bytes = iter.fragment.bytes;
    frame.Size = iter.fragment.size;
    frame.Complete = iter.complete != 0;
  }
  WebPDemuxReleaseIterator(&iter);
  return within;
}

// What decoding takes at most, by the headers: the target of the canvas, and the
// buffers libwebp makes for the bitstream it decodes (the still picture, or the first
// frame of an animation).
std::uint64_t DecodeBytes(std::size_t fileBytes, const TModulePictureInfo& canvas, std::uint32_t width,
                          std::uint32_t height, bool lossless, bool alpha) {
  const std::uint64_t target = std::uint64_t{canvas.Width} * canvas.Height * (canvas.HasAlpha ? 4 : 3);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t library = lossless ? 4 * pixels : alpha ? 5 * pixels : 0;
  return fileBytes + target + library;
}

void* OpenPicture(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes, size, &features);
  if (status != VP8_STATUS_OK || features.width <= 0 || features.height <= 0) {
    const bool riff = size >= kRiffHeaderBytes && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
    Say(message, status == VP8_STATUS_NOT_ENOUGH_DATA ? kCutShort : riff ? kHeaderDamaged : kNotWebp);
    return nullptr;
  }
  auto decoder = std::make_unique<TDecoder>();
  decoder->Bytes = bytes;
  decoder->Size = size;
  TModulePictureInfo& picture = decoder->Info;
  picture.Width = static_cast<std::uint32_t>(features.width);
  picture.Height = static_cast<std::uint32_t>(features.height);
  picture.HasAlpha = features.has_alpha ? 1 : 0;
  picture.Lossy = features.format == 1 ? 1 : 0;
  picture.Orientation = 1;
  decoder->Animated = features.has_animation != 0;

  const bool hasExif = (ExtendedFlags(bytes, size) & kExifFlag) != 0;
  if (decoder->Animated || hasExif) {
    // Partial: the headers and the first frame are all that is needed, so a file cut
    // short after them still opens.
    const WebPData data{bytes, size};
    WebPDemuxState state;
    const TDemuxer demuxer(WebPDemuxPartial(&data, &state));
    if (demuxer == nullptr || state < WEBP_DEMUX_PARSED_HEADER) {
      if (decoder->Animated) {
        Say(message, demuxer == nullptr && state != WEBP_DEMUX_PARSING_HEADER ? kHeaderDamaged : kCutShort);
        return nullptr;
      }
    } else {
      if (hasExif) picture.Orientation = OrientationOf(demuxer.get());
      if (decoder->Animated) {
        if (!ReadFirstFrame(demuxer.get(), picture, decoder->First)) {
          Say(message, state == WEBP_DEMUX_DONE ? kHeaderDamaged : kCutShort);
          return nullptr;
        }
        WebPBitstreamFeatures frame;
        if (WebPGetFeatures(decoder->First.Bytes, decoder->First.Size, &frame) == VP8_STATUS_OK) {
          picture.Lossy = frame.format == 1 ? 1 : 0;
          features.has_alpha = frame.has_alpha;
        } else {
          picture.Lossy = 0;  // refused as it decodes; until then counted as lossless
        }
      }
    }
  }
  const std::uint32_t codedWidth = decoder->Animated ? decoder->First.Width : picture.Width;
  const std::uint32_t codedHeight = decoder->Animated ? decoder->First.Height : picture.Height;
  // A picture beyond the pixel cap is the host's to refuse, by its size.
  if (WithinPixelCap(picture.Width, picture.Height) &&
      DecodeBytes(size, picture, codedWidth, codedHeight, picture.Lossy == 0, features.has_alpha != 0) > kMaxDecodeBytes) {
    Say(message, kTooMuchMemory);
    return nullptr;
  }
  *info = picture;
  return decoder.release();
}

// Decodes one bitstream into rows of the target: pixels is its first pixel, capacity the
// bytes from there to the end of the target's last row. libwebp checks that the picture
// fits (stride times rows) before it writes a pixel.
bool DecodeRows(const std::uint8_t* bytes, std::size_t size, bool alpha, std::uint8_t* pixels, int stride,
                std::size_t capacity, char* message) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    Say(message, kWrongLibrary);
    return false;
  }
  // libwebp's one worker thread filters and converts the rows of a lossy picture while the
  // next ones are decoded (it uses it for pictures at least 512 wide only).
  config.options.use_threads = 1;
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = stride;
  config.output.u.RGBA.size = capacity;
  const VP8StatusCode status = WebPDecode(bytes, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    Say(message, ReasonOf(status));
    return false;
  }
  return true;
}

// Clears the canvas outside the frame: transparent black, or black without alpha.
void ClearAround(const TFrame& frame, const TModulePictureInfo& canvas, std::uint8_t* pixels, std::ptrdiff_t stride,
                 std::size_t pixelBytes) {
  const std::size_t rowBytes = pixelBytes * canvas.Width;
  const std::size_t left = pixelBytes * frame.X;
  const std::size_t right = pixelBytes * (frame.X + frame.Width);
  for (std::uint32_t y = 0; y < canvas.Height; ++y) {
    std::uint8_t* row = pixels + stride * static_cast<std::ptrdiff_t>(y);
    if (y < frame.Y || y >= frame.Y + frame.Height) {
      std::memset(row, 0, rowBytes);
    } else {
      std::memset(row, 0, left);
      std::memset(row + right, 0, rowBytes - right);
    }
  }
}

std::int32_t DecodePicture(void* handle, const TModuleTarget* target, char* message) {
  const auto* d = static_cast<const TDecoder*>(handle);
  const TModulePictureInfo& picture = d->Info;
  const std::size_t pixelBytes = picture.HasAlpha ? 4 : 3;
  const std::size_t rowBytes = pixelBytes * picture.Width;
  // A single row has no next row to be apart from.
  const std::ptrdiff_t stride = picture.Height > 1 ? target->Stride : static_cast<std::ptrdiff_t>(rowBytes);
  if (target->Pixels == nullptr || stride < static_cast<std::ptrdiff_t>(rowBytes) || stride > INT32_MAX) {
    Say(message, kBadTarget);
    return 0;
  }
  const std::size_t capacity = static_cast<std::size_t>(stride) * (picture.Height - 1) + rowBytes;
  if (!d->Animated)
    return DecodeRows(d->Bytes, d->Size, picture.HasAlpha != 0, target->Pixels, static_cast<int>(stride), capacity,
                      message)
               ? 1
               : 0;

  const TFrame& frame = d->First;
  if (!frame.Complete) {
    Say(message, kCutShort);
    return 0;
  }
  ClearAround(frame, picture, target->Pixels, stride, pixelBytes);
  const std::size_t start = static_cast<std::size_t>(stride) * frame.Y + pixelBytes * frame.X;
  return DecodeRows(frame.Bytes, frame.Size, picture.HasAlpha != 0, target->Pixels + start, static_cast<int>(stride),
                    capacity - start, message)
             ? 1
             : 0;
}

// No exception crosses the boundary: the only one the module can raise is the failure
// of an allocation.
void* Open(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message) {
  try {
    return OpenPicture(bytes, size, info, message);
  } catch (const std::bad_alloc&) {
    Say(message, kOutOfMemory);
    return nullptr;
  }
}

std::int32_t Decode(void* handle, const TModuleTarget* target, char* message) {
  try {
    return DecodePicture(handle, target, message);
  } catch (const std::bad_alloc&) {
    Say(message, kOutOfMemory);
    return 0;
  }
}

void Close(void* handle) { const std::unique_ptr<TDecoder> owned(static_cast<TDecoder*>(handle)); }

const TPictureModuleApi kApi = {kPictureModuleVersion, &Open, &Decode, &Close, nullptr, nullptr};

}  // namespace

}  // namespace morvane

extern "C" __attribute__((visibility("default"))) const morvane::TPictureModuleApi* morvane_picture_module() {
  return &morvane::kApi;
}
