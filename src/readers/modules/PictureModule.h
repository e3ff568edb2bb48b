#pragma once
// The boundary between the reader of a picture kind and its decoder module. Each module
// holds one decoding library (WebP, AVIF, HEIF, TIFF, JPEG XL) and is loaded when the first
// picture of its kind is met, so that a process that reads none maps none of them. Only C
// types cross the boundary; no exception does. Modules and the program are built together,
// so a module of another version is refused rather than called.

#include <cstddef>
#include <cstdint>

namespace morvane {

inline constexpr std::uint32_t kPictureModuleVersion = 3;

// Longest message a module gives, its terminating zero included.
inline constexpr std::size_t kModuleMessageBytes = 256;

extern "C" {

// What a module says of a picture once it has read the file's headers.
struct TModulePictureInfo {
  // The size of the picture as Decode gives it, as stored.
  std::uint32_t Width;
  std::uint32_t Height;
  // How the stored picture is to be shown, as an EXIF orientation: 1 upright, 2 to 8
  // turned or mirrored (the file's own tag). A library that applies the file's transforms
  // itself (HEIF, AVIF) gives 1.
  std::int32_t Orientation;
  // Whether the picture has an alpha channel; Decode then gives four bytes a pixel.
  std::int32_t HasAlpha;
  // Whether its colours are coded lossily.
  std::int32_t Lossy;
};

// Where Decode puts the pixels: Height rows, Stride bytes apart, top row first, each
// Width pixels of blue, green, red and, with an alpha channel, alpha (straight, not
// premultiplied). Samples of more than 8 bits are rounded to 8.
struct TModuleTarget {
  std::uint8_t* Pixels;
  std::ptrdiff_t Stride;
};

// What the program offers its modules.
struct TModuleHost {
  // The process's standard error stream sent to /dev/null, and back: for a library that
  // writes there unasked. Calls nest, over every module of the process, so that two
  // modules at work at once never restore each other's redirection.
  void (*QuietStandardErrorBegin)();
  void (*QuietStandardErrorEnd)();
};

// A file read part by part, for a library that takes from it only what it needs: valid
// and unchanged until Close. Read fills buffer with bytes bytes from offset and answers 1,
// or 0 where the file has fewer.
struct TModuleReader {
  void* Context;
  std::uint64_t Size;
  std::int32_t (*Read)(void* context, std::uint64_t offset, void* buffer, std::size_t bytes);
};

struct TPictureModuleApi {
  std::uint32_t Version;
  // Reads the headers of the file's bytes (which stay valid and unchanged until Close) and
  // answers a decoder, or null with the reason in message. Nothing is decoded yet.
  void* (*Open)(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message);
  // Decodes the first picture into the target, sized as Open said. 0 with the reason in
  // message when it fails; the rows decoded by then stay in the target.
  std::int32_t (*Decode)(void* decoder, const TModuleTarget* target, char* message);
  void (*Close)(void* decoder);
  // Hands the module the program's services once it is loaded; null for a module that
  // needs none.
  void (*SetHost)(const TModuleHost* host);
  // As Open, but reading the file through a reader rather than holding it whole; null for
  // a module that reads bytes only. The program then keeps the file open, not its bytes.
  void* (*OpenReader)(const TModuleReader* reader, TModulePictureInfo* info, char* message);
};

// The module's one exported symbol.
const TPictureModuleApi* morvane_picture_module();
using TPictureModuleEntry = const TPictureModuleApi* (*)();
}

// Module side: the standard error stream quieted through the host (when it gave one)
// for as long as this lives, around a call into a library that writes there unasked.
class TQuietStandardError {
public:
  explicit TQuietStandardError(const TModuleHost* host) : FHost(host) {
    if (FHost != nullptr) FHost->QuietStandardErrorBegin();
  }
  ~TQuietStandardError() {
    if (FHost != nullptr) FHost->QuietStandardErrorEnd();
  }
  TQuietStandardError(const TQuietStandardError&) = delete;
  TQuietStandardError& operator=(const TQuietStandardError&) = delete;

private:
  const TModuleHost* FHost;
};

}  // namespace morvane
