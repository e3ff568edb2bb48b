// The JPEG XL decoder module: libjxl behind the picture-module boundary.
//
// Open reads the headers up to the basic information (size, channels, bit depth) and
// stops; Decode goes on from there to the first full frame, which libjxl writes as 8-bit
// RGB(A) straight into the host's rows, so a picture beyond the host's caps is refused
// before a pixel is decoded. libjxl applies the codestream's
// orientation itself and gives the size after it, so the picture is reported upright.
// The first displayed frame of an animation is the picture (frames of no duration are
// blended into it, as into any layered still).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/resizable_parallel_runner.h>
#include <jxl/resizable_parallel_runner_cxx.h>

#include "PictureModule.h"

namespace morvane {

namespace {

void Say(char* message, const char* text) { std::snprintf(message, kModuleMessageBytes, "%s", text); }

// The module's reasons, which the host puts into its message.
constexpr const char* kNotJxl = "not a JPEG XL picture";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kNoSetUp = "the decoder cannot be set up";
constexpr const char* kHeaderCut = "the file ends within the picture's header";
constexpr const char* kHeaderDamaged = "the picture header is damaged";
constexpr const char* kNoSrgb = "the picture's colours cannot be given in sRGB";
constexpr const char* kDataCut = "the file ends before the picture is complete";
constexpr const char* kDataDamaged = "the picture data is damaged";

// libjxl writes the source place and reason of every failure it meets to the standard
// error stream and offers no handler to take them; a refused picture is told by this
// module's own message. So while libjxl works on a picture, file descriptor 2 points at
// /dev/null, through the program's one count for every module (TModuleHost). The switch
// is process-wide; nothing else of the program writes there while pictures are read (the
// command line reports only once its batch is over).
const TModuleHost* Host = nullptr;

// libjxl reads the file's bytes where the host holds them (until Close), or, from a file
// the host keeps open, a piece at a time through one buffer of the module's own.
struct TDecoder {
  JxlDecoderPtr Jxl;
  JxlResizableParallelRunnerPtr Runner;
  JxlBasicInfo Basic{};
  TModulePictureInfo Info{};
  const TModuleReader* Reader = nullptr;
  std::vector<std::uint8_t> Piece;  // the input libjxl was last given
  std::size_t PieceFill = 0;
  std::uint64_t Next = 0;  // where in the file the next piece begins
};

// Bytes of the file read at a time. libjxl takes its input section by section and hands
// back what it could not use yet; the buffer grows where one section needs more.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The next piece of the file for libjxl, after the bytes it handed back: false when the
// file has no more (or cannot be read), so that the picture is cut short there.
bool GiveMoreInput(TDecoder& d) {
  if (d.Reader == nullptr || d.Next >= d.Reader->Size) return false;
  JxlDecoder* jxl = d.Jxl.get();
  const std::size_t kept = d.PieceFill > 0 ? std::min(JxlDecoderReleaseInput(jxl), d.PieceFill) : 0;
  std::memmove(d.Piece.data(), d.Piece.data() + (d.PieceFill - kept), kept);
  if (kept + kPieceBytes / 2 > d.Piece.size()) d.Piece.resize(std::max(kPieceBytes, 2 * d.Piece.size()));
  const std::size_t read = static_cast<std::size_t>(
      std::min<std::uint64_t>(d.Piece.size() - kept, d.Reader->Size - d.Next));
  if (d.Reader->Read(d.Reader->Context, d.Next, d.Piece.data() + kept, read) == 0) return false;
  d.Next += read;
  d.PieceFill = kept + read;
  return JxlDecoderSetInput(jxl, d.Piece.data(), d.PieceFill) == JXL_DEC_SUCCESS;
}

// The host's rows, blue first.
struct TRows {
  std::uint8_t* Pixels;
  std::ptrdiff_t Stride;
  std::size_t Width;
  std::size_t Height;
  std::size_t Channels;
};

// Rows that lie top row first, each Stride bytes on from the one before, take libjxl's
// output as they are (RGB(A), rows aligned to Stride bytes); red and blue are swapped in
// place afterwards. Rows laid out otherwise get it through a callback, a run of one row
// at a time: in libjxl 0.7 that costs a float copy of the whole frame (12 bytes a pixel),
// so it is kept for those.
bool TakesTheBuffer(const TRows& rows) {
  return rows.Height == 1 || rows.Stride >= static_cast<std::ptrdiff_t>(rows.Width * rows.Channels);
}

// Red and blue swapped in the rows from first to end (exclusive).
void SwapRedAndBlue(const TRows& rows, std::size_t first, std::size_t end) {
  for (std::size_t y = first; y < end; ++y) {
    std::uint8_t* p = rows.Pixels + static_cast<std::ptrdiff_t>(y) * rows.Stride;
    std::uint8_t* const stop = p + rows.Width * rows.Channels;
    if (rows.Channels == 4) {
      for (; p < stop; p += 4) std::swap(p[0], p[2]);
    } else {
      for (; p < stop; p += 3) std::swap(p[0], p[2]);
    }
  }
}

// The swap spread over libjxl's threads in bands of rows.
constexpr std::size_t kSwapBandRows = 64;
JxlParallelRetCode NoInit(void*, std::size_t) { return 0; }
void SwapBand(void* opaque, std::uint32_t band, std::size_t) {
  const TRows& rows = *static_cast<const TRows*>(opaque);
  const std::size_t first = std::size_t{band} * kSwapBandRows;
  SwapRedAndBlue(rows, first, std::min(rows.Height, first + kSwapBandRows));
}

// libjxl calls this from its threads, each with a run of pixels of one row in RGB(A)
// order; runs never overlap. A run outside the picture Open announced is dropped rather
// than written past the host's rows.
template <std::size_t Channels>
void PutRun(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels) {
  const TRows& rows = *static_cast<const TRows*>(opaque);
  if (y >= rows.Height || x >= rows.Width || count > rows.Width - x) return;
  const auto* from = static_cast<const std::uint8_t*>(pixels);
  std::uint8_t* to = rows.Pixels + static_cast<std::ptrdiff_t>(y) * rows.Stride + static_cast<std::ptrdiff_t>(Channels * x);
  for (std::size_t i = 0; i < count; ++i, from += Channels, to += Channels) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    if constexpr (Channels == 4) to[3] = from[3];
  }
}

// The colours of a picture coded in libjxl's own perceptual space (lossy coding) can be
// given in any space; they are asked for in sRGB, which a picture without a profile is
// taken to be in, also where the file's profile is another (libjxl's choice would then be
// linear light). Pictures coded in their own space come in it: there is nothing to
// convert them with.
JxlColorEncoding Srgb(bool grey) {
  JxlColorEncoding encoding{};
  encoding.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  encoding.white_point = JXL_WHITE_POINT_D65;
  encoding.primaries = JXL_PRIMARIES_SRGB;
  encoding.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  encoding.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
  return encoding;
}

// libjxl is C++ within: an allocation that fails there raises std::bad_alloc through its
// C interface. It ends here as an error, since no exception may leave the module.
JxlDecoderStatus Process(JxlDecoder* jxl, char* message) noexcept {
  try {
    return JxlDecoderProcessInput(jxl);
  } catch (const std::bad_alloc&) {
    Say(message, kNoMemory);
  } catch (...) {
    Say(message, kDataDamaged);
  }
  return JXL_DEC_ERROR;
}

// Threads for a picture: libjxl's suggestion (about one for each 256 x 256 pixels, at
// most the machine's processors), at most kMaxThreads. Every thread holds libjxl's
// buffers for a group of its own: about 1.2 MB for lossy pictures, 2.5 MB for lossless
// ones. Two threads take some 40 per cent off the time of a large picture for 1 to 2.5 MB
// more; each one beyond costs as much again for less and less.
constexpr std::size_t kMaxThreads = 2;
std::size_t Threads(const JxlBasicInfo& basic) {
  return std::min<std::size_t>(kMaxThreads, JxlResizableParallelRunnerSuggestThreads(basic.xsize, basic.ysize));
}

void* OpenJxl(const std::uint8_t* bytes, std::size_t size, const TModuleReader* reader, TModulePictureInfo* info,
              char* message) {
  message[0] = 0;
  std::unique_ptr<TDecoder> d(new (std::nothrow) TDecoder);
  if (d == nullptr) {
    Say(message, kNoMemory);
    return nullptr;
  }
  if (reader != nullptr) {
    // The file's first piece, read here so that its signature can be looked at.
    d->Reader = reader;
    d->Piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, std::max<std::uint64_t>(reader->Size, 1))));
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(d->Piece.size(), reader->Size));
    if (reader->Read(reader->Context, 0, d->Piece.data(), first) == 0) {
      Say(message, kHeaderCut);
      return nullptr;
    }
    d->PieceFill = first;
    d->Next = first;
    bytes = d->Piece.data();
    size = first;
  }
  const JxlSignature signature = JxlSignatureCheck(bytes, size);
  if (signature == JXL_SIG_NOT_ENOUGH_BYTES) {
    Say(message, kHeaderCut);
    return nullptr;
  }
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
    Say(message, kNotJxl);
    return nullptr;
  }
  d->Jxl = JxlDecoderMake(nullptr);
  // No threads yet: Decode sets as many as the picture's size suits.
  d->Runner = JxlResizableParallelRunnerMake(nullptr);
  if (d->Jxl == nullptr || d->Runner == nullptr) {
    Say(message, kNoMemory);
    return nullptr;
  }
  JxlDecoder* jxl = d->Jxl.get();
  if (JxlDecoderSetParallelRunner(jxl, JxlResizableParallelRunner, d->Runner.get()) != JXL_DEC_SUCCESS ||
      JxlDecoderSubscribeEvents(jxl, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(jxl, JXL_FALSE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(jxl, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetCoalescing(jxl, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(jxl, bytes, size) != JXL_DEC_SUCCESS) {
    Say(message, kNoSetUp);
    return nullptr;
  }
  // The input is left open: a file that ends early then gives JXL_DEC_NEED_MORE_INPUT,
  // which tells a truncated file from a damaged one, where closed input gives an error.
  JxlDecoderStatus status;
  {
    const TQuietStandardError quiet(Host);
    do {
      status = Process(jxl, message);
    } while (status == JXL_DEC_NEED_MORE_INPUT && GiveMoreInput(*d));
  }
  if (status == JXL_DEC_NEED_MORE_INPUT) {
    Say(message, kHeaderCut);
    return nullptr;
  }
  if (status == JXL_DEC_ERROR && message[0] != 0) return nullptr;
  if (status != JXL_DEC_BASIC_INFO || JxlDecoderGetBasicInfo(jxl, &d->Basic) != JXL_DEC_SUCCESS ||
      d->Basic.xsize == 0 || d->Basic.ysize == 0) {
    Say(message, kHeaderDamaged);
    return nullptr;
  }
  // Without keeping the orientation, xsize and ysize are those of the upright picture.
  d->Info.Width = d->Basic.xsize;
  d->Info.Height = d->Basic.ysize;
  d->Info.Orientation = 1;
  d->Info.HasAlpha = d->Basic.alpha_bits > 0 ? 1 : 0;
  d->Info.Lossy = d->Basic.uses_original_profile ? 0 : 1;
  *info = d->Info;
  return d.release();
}

void* Open(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message) {
  try {
    return OpenJxl(bytes, size, nullptr, info, message);
  } catch (const std::bad_alloc&) {
    Say(message, kNoMemory);
  }
  return nullptr;
}

// The host keeps the file open rather than its bytes: a losslessly coded picture's file
// is as large as a good part of its pixels.
void* OpenReader(const TModuleReader* reader, TModulePictureInfo* info, char* message) {
  try {
    return OpenJxl(nullptr, 0, reader, info, message);
  } catch (const std::bad_alloc&) {
    Say(message, kNoMemory);
  }
  return nullptr;
}

std::int32_t Decode(void* handle, const TModuleTarget* target, char* message) {
  message[0] = 0;
  auto* d = static_cast<TDecoder*>(handle);
  JxlDecoder* jxl = d->Jxl.get();
  JxlResizableParallelRunnerSetThreads(d->Runner.get(), Threads(d->Basic));
  TRows rows{target->Pixels, target->Stride, d->Info.Width, d->Info.Height, d->Info.HasAlpha ? 4u : 3u};
  const bool buffer = TakesTheBuffer(rows);
  // libjxl lays its rows out a multiple of align bytes apart, and wants the whole of the
  // last one too: Height rows of Stride bytes.
  const std::size_t stride = rows.Height > 1 ? static_cast<std::size_t>(rows.Stride) : rows.Width * rows.Channels;
  // Grey pictures come as RGB too: libjxl repeats the grey (and nothing needs swapping).
  const JxlPixelFormat format{static_cast<std::uint32_t>(rows.Channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                              buffer ? stride : 0};
  const TQuietStandardError quiet(Host);
  for (;;) {
    switch (Process(jxl, message)) {
      case JXL_DEC_COLOR_ENCODING:
        if (!d->Basic.uses_original_profile) {
          const JxlColorEncoding srgb = Srgb(d->Basic.num_color_channels == 1);
          if (JxlDecoderSetPreferredColorProfile(jxl, &srgb) != JXL_DEC_SUCCESS) {
            Say(message, kNoSrgb);
            return 0;
          }
        }
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        if ((buffer ? JxlDecoderSetImageOutBuffer(jxl, &format, rows.Pixels, stride * rows.Height)
                    : JxlDecoderSetImageOutCallback(jxl, &format, rows.Channels == 4 ? &PutRun<4> : &PutRun<3>,
                                                    &rows)) != JXL_DEC_SUCCESS) {
          Say(message, kDataDamaged);
          return 0;
        }
        break;
      case JXL_DEC_FULL_IMAGE:
        // The first frame is the picture.
        if (buffer && d->Basic.num_color_channels != 1) {
          const auto bands = static_cast<std::uint32_t>((rows.Height + kSwapBandRows - 1) / kSwapBandRows);
          if (JxlResizableParallelRunner(d->Runner.get(), &rows, &NoInit, &SwapBand, 0, bands) != 0)
            SwapRedAndBlue(rows, 0, rows.Height);
        }
        return 1;
      case JXL_DEC_NEED_MORE_INPUT:
        if (GiveMoreInput(*d)) break;
        // All of the file was given.
        Say(message, kDataCut);
        return 0;
      case JXL_DEC_ERROR:
        if (message[0] == 0) Say(message, kDataDamaged);
        return 0;
      default:
        Say(message, kDataDamaged);
        return 0;
    }
  }
}

void Close(void* handle) { delete static_cast<TDecoder*>(handle); }

void SetHost(const TModuleHost* host) { Host = host; }

const TPictureModuleApi kApi = {kPictureModuleVersion, &Open, &Decode, &Close, &SetHost, &OpenReader};

}  // namespace

}  // namespace morvane

extern "C" __attribute__((visibility("default"))) const morvane::TPictureModuleApi* morvane_picture_module() {
  return &morvane::kApi;
}
