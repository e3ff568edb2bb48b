/*
 * Wraps libde265 as an HEVC decoder plugin for libheif, which drives it through a table of
 * function pointers. libheif gets an opaque decoder from NewDecoder, feeds it coded data through
 * PushData, asks DecodeImage for the picture and ends with FreeDecoder. What lasts between these
 * calls sits in the libde265 context inside that one decoder, so decoders share no mutable state
 * here. Failures travel back as heif_error values.
 */
#include "HevcDecoder.h"

#include <libde265/de265.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace morvane::heif {

namespace {

// Worker threads of one decoder: libde265 gains little beyond this on one picture, and
// a batch decodes several pictures at once, each with its own.
constexpr unsigned kWorkerThreads = 4;

// A coded item holds one picture; libheif (and so heif-convert) shows the last of the
// pictures it finds, and refuses items with more than this many.
constexpr int kMaxPictures = 8;

// Owns the libde265 context. Context is null when libde265 could not create one; NewDecoder checks
// for that before handing the object out, so the other calls rely on it being set.
struct TDecoder {
  de265_decoder_context* Context = de265_new_decoder();
  ~TDecoder() {
    if (Context != nullptr) (void)de265_free_decoder(Context);
  }
};

heif_error Ok() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }
// heif_error keeps only the pointer, so the text must outlive the call: pass string literals.
heif_error Damaged(const char* text) { return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, text}; }

const char* Name() { return "libde265 HEVC decoder, several threads"; }

// libheif picks the registered plugin with the highest number, and 0 declines the format.
int Supports(heif_compression_format format) {
  // libheif's own libde265 plugin asks for 100.
  return format == heif_compression_HEVC ? 200 : 0;
}

heif_error NewDecoder(void** decoder) {
  std::unique_ptr<TDecoder> d(new (std::nothrow) TDecoder);
  if (!d || d->Context == nullptr)
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  // hardware_concurrency may give 0 when the count is unknown, which becomes 1 here: 0 cores start
  // one worker, 2 start two, 16 start four.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Without threads libde265 still decodes, on the calling one.
  (void)de265_start_worker_threads(d->Context, static_cast<int>(std::min(kWorkerThreads, cores)));
  *decoder = d.release();
  return Ok();
}

void FreeDecoder(void* decoder) { std::unique_ptr<TDecoder>(static_cast<TDecoder*>(decoder)).reset(); }

// libheif hands the coded data as NAL units, each after its length in four bytes.
heif_error PushData(void* decoder, const void* data, std::size_t size) {
  auto* d = static_cast<TDecoder*>(decoder);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t at = 0;
  while (at < size) {
    if (size - at < 4) return Damaged("NAL unit length cut short");
    // Big-endian length: the bytes 00 00 01 02 mean 258.
    const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                 (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    at += 4;
    // Compared with what is left rather than as at + length, which could wrap; the second limit
    // keeps the cast to int below from going negative.
    if (length > size - at || length > 0x7FFFFFFF) return Damaged("NAL unit longer than its data");
    // A unit of no bytes carries nothing (libde265 would read its header from beyond).
    if (length > 0 && !de265_isOK(de265_push_NAL(d->Context, bytes + at, static_cast<int>(length), 0, nullptr)))
      return Damaged("NAL unit refused");
    at += length;
  }
  return Ok();
}

// The picture's planes copied into a libheif picture, as libheif's own plugin does.
heif_error ToHeifImage(const de265_image* picture, heif_image** out) {
  heif_chroma chroma;
  switch (de265_get_chroma_format(picture)) {
    case de265_chroma_mono:
      chroma = heif_chroma_monochrome;
      break;
    case de265_chroma_420:
      chroma = heif_chroma_420;
      break;
    case de265_chroma_422:
      chroma = heif_chroma_422;
      break;
    case de265_chroma_444:
      chroma = heif_chroma_444;
      break;
    default:
      return Damaged("unknown chroma format");
  }
  const bool mono = chroma == heif_chroma_monochrome;
  const int width = de265_get_image_width(picture, 0), height = de265_get_image_height(picture, 0);
  if (width <= 0 || height <= 0) return Damaged("picture of no size");
  heif_image* image = nullptr;
  heif_error error = heif_image_create(width, height, mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                       chroma, &image);
  if (error.code != heif_error_Ok) return error;
  static constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  // Sizes are asked for per plane, since chroma may be smaller: a 100 x 60 picture in 4:2:0 has Cb
  // and Cr of 50 x 30.
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    const int bits = de265_get_bits_per_pixel(picture, c);
    const int w = de265_get_image_width(picture, c), h = de265_get_image_height(picture, c);
    int stride = 0;
    const std::uint8_t* src = de265_get_image_plane(picture, c, &stride);
    if (w <= 0 || h <= 0 || bits < 1 || bits > 16 || src == nullptr || stride <= 0) {
      heif_image_release(image);
      return Damaged("picture plane missing");
    }
    error = heif_image_add_plane(image, kChannels[c], w, h, bits);
    int dstStride = 0;
    std::uint8_t* dst = error.code == heif_error_Ok ? heif_image_get_plane(image, kChannels[c], &dstStride) : nullptr;
    // Samples above 8 bits take two bytes: a row of 100 samples at 10 bits is 200 bytes. Rows are
    // copied singly because the two strides may differ.
    const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>((bits + 7) / 8);
    if (dst == nullptr || rowBytes > static_cast<std::size_t>(stride) ||
        rowBytes > static_cast<std::size_t>(dstStride)) {
      heif_image_release(image);
      return error.code != heif_error_Ok ? error : Damaged("picture plane missing");
    }
    for (int y = 0; y < h; ++y)
      std::memcpy(dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(dstStride),
                  src + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), rowBytes);
  }
  *out = image;
  return Ok();
}

heif_error DecodeImage(void* decoder, heif_image** out) {
  auto* d = static_cast<TDecoder*>(decoder);
  *out = nullptr;
  (void)de265_flush_data(d->Context);
  // A de265_decode error only ends the loop and leaves result alone, so a picture already
  // converted is still returned.
  heif_error result = Ok();
  int pictures = 0, more = 1;
  while (more) {
    more = 0;
    if (de265_decode(d->Context, &more) != DE265_OK) break;
    const de265_image* picture = de265_get_next_picture(d->Context);
    if (picture == nullptr) continue;
    if (++pictures > kMaxPictures) {
      result = Damaged("more than eight pictures in one image");
      break;
    }
    if (*out != nullptr) heif_image_release(*out);
    *out = nullptr;
    // The copy must come before the release, after which the picture belongs to libde265 again. On
    // failure ToHeifImage frees its own image and leaves *out null.
    result = ToHeifImage(picture, out);
    de265_release_next_picture(d->Context);
    if (result.code != heif_error_Ok) break;
  }
  if (result.code != heif_error_Ok && *out != nullptr) {
    heif_image_release(*out);
    *out = nullptr;
  }
  if (result.code == heif_error_Ok && *out == nullptr) result = Damaged("no picture decoded");
  return result;
}

void SetStrictDecoding(void*, int) {}

// Filled by position, so the order must follow libheif's struct. The leading 3 is the plugin
// interface version, which tells libheif that the fields up to the id name are present; the two
// nulls are the optional set-up and tear-down hooks.
const heif_decoder_plugin kPlugin = {
    3, &Name, nullptr, nullptr, &Supports, &NewDecoder, &FreeDecoder, &PushData, &DecodeImage, &SetStrictDecoding,
    "morvane-libde265",
};

}  // namespace

const heif_decoder_plugin& HevcDecoderPlugin() { return kPlugin; }

}  // namespace morvane::heif
