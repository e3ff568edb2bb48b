// The HEIF decoder module: libheif (HEVC through libde265) behind the picture-module
// boundary. libheif applies the file's transforms (irot, imir, clap) as it decodes, so the
// size given is the transformed one and the picture is upright.

#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "HeifRows.h"
#include "HevcDecoder.h"
#include "PictureModule.h"

namespace morvane {

namespace {

// The module's reasons; libheif's own text follows in brackets where it has one.
namespace Reasons {
constexpr const char* kNotHeif = "not a HEIF picture";
constexpr const char* kDamaged = "the picture data is damaged";
constexpr const char* kUnsupported = "the picture uses a feature that is not supported";
constexpr const char* kTooLarge = "the picture exceeds the decoder's limits";
constexpr const char* kNoPicture = "the file holds no picture";
constexpr const char* kSizeChanged = "the decoded picture has another size than its header";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kFailed = "the decoder failed";
}  // namespace Reasons

// Longest side of any image libheif reads, decodes or puts together (the picture, its
// tiles, its alpha, a grid's canvas): libheif's own default, set here so that it holds
// whatever the library's default becomes.
constexpr int kMaxSide = 32768;

// Once the picture's size is known (and the host has judged it), libheif's limit is
// narrowed to that size and this much more: a grid's last tiles reach beyond the
// picture by less than a tile, a coded picture is padded to its coding blocks, and a
// crop (clap) takes off the margin. Tiles are a few hundred pixels wide.
constexpr int kSideSlack = 1024;
// Pictures with no side longer than this keep the limit at this: small pictures are
// often coded in one tile wider than themselves, and a canvas of this size costs little.
constexpr int kSmallSide = 4096;

// Tiles of a grid picture libheif decodes at once, each with the workers of this module's
// HEVC decoder (HevcDecoder.h). Batches decode several files at once, so a few are enough.
constexpr int kGridThreads = 4;

// libde265 writes some complaints about a damaged stream ("SPS error: ...") straight to
// the standard error stream, as the AV1 decoders libheif may pick can, with no way to
// turn them off. While libheif reads or decodes a picture, the process's standard error
// goes to /dev/null, through the program's one count for every module (TModuleHost). The
// program writes its own messages only once its pictures are loaded.
const TModuleHost* Host = nullptr;

struct THeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THeifHandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct THeifImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct THeifOptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Where libheif reads a file kept open by the program: its own position over the reader.
struct TFileReading {
  const TModuleReader* Reader = nullptr;
  std::int64_t Position = 0;
};

int64_t ReadingPosition(void* userdata) { return static_cast<TFileReading*>(userdata)->Position; }

int ReadPart(void* data, size_t size, void* userdata) {
  auto& r = *static_cast<TFileReading*>(userdata);
  const auto position = static_cast<std::uint64_t>(r.Position);
  if (size > r.Reader->Size || position > r.Reader->Size - size) return 1;
  if (size > 0 && r.Reader->Read(r.Reader->Context, position, data, size) == 0) return 1;
  r.Position += static_cast<std::int64_t>(size);
  return 0;
}

int SeekTo(int64_t position, void* userdata) {
  auto& r = *static_cast<TFileReading*>(userdata);
  if (position < 0 || static_cast<std::uint64_t>(position) > r.Reader->Size) return 1;
  r.Position = position;
  return 0;
}

// The file is complete: it is as long as it will ever be.
heif_reader_grow_status WaitForFileSize(int64_t target, void* userdata) {
  const auto& r = *static_cast<TFileReading*>(userdata);
  return target >= 0 && static_cast<std::uint64_t>(target) <= r.Reader->Size ? heif_reader_grow_status_size_reached
                                                                            : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kFileReader = {1, &ReadingPosition, &ReadPart, &SeekTo, &WaitForFileSize};

struct TDecoder {
  TFileReading Reading;
  std::unique_ptr<heif_context, THeifContextFree> Context;
  std::unique_ptr<heif_image_handle, THeifHandleFree> Handle;
  TModulePictureInfo Info{};
  bool HighDepth = false;
};

void Say(char* message, const char* text) { std::snprintf(message, kModuleMessageBytes, "%s", text); }

// The reason for a libheif error, with libheif's own text (less its trailing line break).
void SayError(char* message, const heif_error& error) {
  const char* reason = Reasons::kDamaged;
  switch (error.code) {
    case heif_error_Unsupported_filetype:
      reason = Reasons::kNotHeif;
      break;
    case heif_error_Unsupported_feature:
      reason = Reasons::kUnsupported;
      break;
    case heif_error_Memory_allocation_error:
      reason = error.subcode == heif_suberror_Security_limit_exceeded ? Reasons::kTooLarge : Reasons::kNoMemory;
      break;
    case heif_error_Usage_error:
      reason = Reasons::kFailed;
      break;
    default:
      break;
  }
  const char* text = error.message != nullptr ? error.message : "";
  std::size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  if (length == 0)
    Say(message, reason);
  else
    std::snprintf(message, kModuleMessageBytes, "%s (%.*s)", reason, static_cast<int>(length), text);
}

// libheif registers its decoders, and this module its HEVC decoder, once per process;
// never undone, as the module stays loaded until the process ends.
void InitialiseLibrary() {
  static const bool done = [] {
    heif_init(nullptr);
    heif_register_decoder_plugin(&heif::HevcDecoderPlugin());
    return true;
  }();
  (void)done;
}

// The picture to show: the primary one, or, where the file names as primary an image
// that is not a picture of its own (a thumbnail, a tile), the first top-level image.
heif_image_handle* PictureHandle(heif_context* context, heif_error& error) {
  heif_item_id id = 0;
  error = heif_context_get_primary_image_ID(context, &id);
  if (error.code != heif_error_Ok || !heif_context_is_top_level_image_ID(context, id)) {
    if (heif_context_get_list_of_top_level_image_IDs(context, &id, 1) != 1) return nullptr;
  }
  heif_image_handle* handle = nullptr;
  error = heif_context_get_image_handle(context, id, &handle);
  return error.code == heif_error_Ok ? handle : nullptr;
}

// The file's bytes in memory, or its reader: libheif reads the file's structure from
// either, and the coded picture only as it decodes.
struct TSource {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Size = 0;
  const TModuleReader* Reader = nullptr;
};

void* OpenHeif(const TSource& source, TModulePictureInfo* info, char* message) {
  InitialiseLibrary();
  auto decoder = std::make_unique<TDecoder>();
  decoder->Context.reset(heif_context_alloc());
  if (!decoder->Context) {
    Say(message, Reasons::kNoMemory);
    return nullptr;
  }
  heif_context* context = decoder->Context.get();
  heif_context_set_maximum_image_size_limit(context, kMaxSide);
  heif_context_set_max_decoding_threads(context, kGridThreads);
  heif_error error;
  {
    const TQuietStandardError quiet(Host);
    if (source.Reader != nullptr) {
      decoder->Reading.Reader = source.Reader;
      error = heif_context_read_from_reader(context, &kFileReader, &decoder->Reading, nullptr);
    } else {
      error = heif_context_read_from_memory_without_copy(context, source.Bytes, source.Size, nullptr);
    }
  }
  if (error.code != heif_error_Ok) {
    SayError(message, error);
    return nullptr;
  }
  decoder->Handle.reset(PictureHandle(context, error));
  if (!decoder->Handle) {
    if (error.code != heif_error_Ok)
      SayError(message, error);
    else
      Say(message, Reasons::kNoPicture);
    return nullptr;
  }
  const heif_image_handle* handle = decoder->Handle.get();
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  if (width <= 0 || height <= 0) {
    Say(message, Reasons::kDamaged);
    return nullptr;
  }
  // libheif puts a grid picture together on a canvas of the size its grid data states,
  // and checks that canvas and every coded image (SPS size) only against this limit: at
  // libheif's own default a file of a few kilobytes could have it fill gigabytes.
  const int side = std::max(width, height);
  heif_context_set_maximum_image_size_limit(context,
                                            std::min(kMaxSide, std::max(kSmallSide, side + kSideSlack)));

  decoder->Info.Width = static_cast<std::uint32_t>(width);
  decoder->Info.Height = static_cast<std::uint32_t>(height);
  decoder->Info.Orientation = 1;
  decoder->Info.HasAlpha = heif_image_handle_has_alpha_channel(handle) ? 1 : 0;
  // HEVC codes HEIF pictures lossily; its lossless mode is not marked in the file.
  decoder->Info.Lossy = 1;
  decoder->HighDepth = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
  *info = decoder->Info;
  return decoder.release();
}

void* OpenSource(const TSource& source, TModulePictureInfo* info, char* message) {
  try {
    return OpenHeif(source, info, message);
  } catch (const std::bad_alloc&) {
    Say(message, Reasons::kNoMemory);
  } catch (...) {
    Say(message, Reasons::kFailed);
  }
  return nullptr;
}

void* Open(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message) {
  return OpenSource(TSource{bytes, size, nullptr}, info, message);
}

// The program keeps the file open: libheif copies the coded picture out of it as it
// decodes, so holding the file's bytes as well would cost the process their size.
void* OpenReader(const TModuleReader* reader, TModulePictureInfo* info, char* message) {
  return OpenSource(TSource{nullptr, 0, reader}, info, message);
}

enum TRowKind { rkRgb, rkRgba, rkRgbaPremultiplied, rkRgb16, rkRgba16, rkRgba16Premultiplied };

// Every row of the decoded picture into the target, in one pass; wider vectors where the
// processor has them (chosen at load time).
__attribute__((target_clones("avx2", "default")))
void CopyRows(TRowKind kind, const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint8_t* dst,
              std::ptrdiff_t dstStride, std::size_t width, std::size_t height, const std::uint8_t* table, int depth) {
  for (std::size_t y = 0; y < height; ++y, src += srcStride, dst += dstStride) {
    switch (kind) {
      case rkRgb:
        heif::RgbToBgr(src, dst, width);
        break;
      case rkRgba:
        heif::RgbaToBgra(src, dst, width);
        break;
      case rkRgbaPremultiplied:
        heif::RgbaToBgraUnpremultiplied(src, dst, width);
        break;
      case rkRgb16:
        heif::Rgb16ToBgr(src, dst, width, table);
        break;
      case rkRgba16:
        heif::Rgba16ToBgra(src, dst, width, table);
        break;
      case rkRgba16Premultiplied:
        heif::Rgba16ToBgraUnpremultiplied(src, dst, width, table, depth);
        break;
    }
  }
}

// Targets from this size on give their pages back while libheif decodes (see DecodeHeif).
constexpr std::size_t kReleaseTargetFrom = std::size_t{2} << 20;

// Gives the whole pages of the target's rows back to the system; they read as zero and
// are filled again as the rows are written. Only a picture's own storage is touched.
void ReleasePages(const TModuleTarget& target, std::size_t width, std::size_t height, std::size_t pixelBytes) {
  if (height < 2 || target.Stride == 0) return;
  const std::size_t rowBytes = width * pixelBytes;
  const std::ptrdiff_t last = target.Stride * static_cast<std::ptrdiff_t>(height - 1);
  const auto first = reinterpret_cast<std::uintptr_t>(target.Pixels) +
                     static_cast<std::uintptr_t>(std::min<std::ptrdiff_t>(0, last));
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(target.Pixels) +
                             static_cast<std::uintptr_t>(std::max<std::ptrdiff_t>(0, last)) + rowBytes;
  if (end - first < kReleaseTargetFrom) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (first + page - 1) / page * page;
  const std::uintptr_t to = end / page * page;
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::int32_t DecodeHeif(TDecoder& d, const TModuleTarget& target, char* message) {
  const bool alpha = d.Info.HasAlpha != 0;
  const heif_chroma chroma =
      d.HighDepth ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const std::unique_ptr<heif_decoding_options, THeifOptionsFree> options(heif_decoding_options_alloc());
  if (!options) {
    Say(message, Reasons::kNoMemory);
    return 0;
  }
  // libheif's buffers peak while it decodes (the coded picture, its planes, the
  // interleaved picture); the host's target, filled in advance, would sit beside them and
  // raise the process's peak by a picture. Its pages go back until the copy below.
  ReleasePages(target, d.Info.Width, d.Info.Height, alpha ? 4 : 3);
  heif_image* decoded = nullptr;
  heif_error error;
  {
    const TQuietStandardError quiet(Host);
    error = heif_decode_image(d.Handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get());
  }
  const std::unique_ptr<heif_image, THeifImageFree> image(decoded);
  if (error.code != heif_error_Ok || !image) {
    SayError(message, error);
    return 0;
  }
  int stride = 0;
  const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int depth = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  if (pixels == nullptr || heif_image_get_chroma_format(image.get()) != chroma ||
      (d.HighDepth ? depth < 9 || depth > 16 : depth != 8)) {
    Say(message, Reasons::kFailed);
    return 0;
  }
  if (heif_image_get_width(image.get(), heif_channel_interleaved) != static_cast<int>(d.Info.Width) ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != static_cast<int>(d.Info.Height)) {
    Say(message, Reasons::kSizeChanged);
    return 0;
  }
  // libheif hands premultiplied colour back as it is stored.
  const bool premultiplied = alpha && heif_image_is_premultiplied_alpha(image.get());
  TRowKind kind;
  std::vector<std::uint8_t> table;
  if (d.HighDepth) {
    table = heif::DepthTable(depth);
    kind = !alpha ? rkRgb16 : premultiplied ? rkRgba16Premultiplied : rkRgba16;
  } else {
    kind = !alpha ? rkRgb : premultiplied ? rkRgbaPremultiplied : rkRgba;
  }
  CopyRows(kind, pixels, stride, target.Pixels, target.Stride, d.Info.Width, d.Info.Height, table.data(), depth);
  return 1;
}

std::int32_t Decode(void* handle, const TModuleTarget* target, char* message) {
  try {
    return DecodeHeif(*static_cast<TDecoder*>(handle), *target, message);
  } catch (const std::bad_alloc&) {
    Say(message, Reasons::kNoMemory);
  } catch (...) {
    Say(message, Reasons::kFailed);
  }
  return 0;
}

void Close(void* handle) { std::unique_ptr<TDecoder>(static_cast<TDecoder*>(handle)).reset(); }

void SetHost(const TModuleHost* host) { Host = host; }

const TPictureModuleApi kApi = {kPictureModuleVersion, &Open, &Decode, &Close, &SetHost, &OpenReader};

}  // namespace

}  // namespace morvane

extern "C" __attribute__((visibility("default"))) const morvane::TPictureModuleApi* morvane_picture_module() {
  return &morvane::kApi;
}
