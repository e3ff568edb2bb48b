#pragma once
// Pictures whose kind is decoded by a module of its own (PictureModule.h): the file is read
// whole (or, for a module that reads part by part, kept open), the module reads its headers, and only then, once the caller has checked the
// size, are its pixels decoded into a bitmap.

#include <cstdint>
#include <memory>
#include <string>

#include "Bitmap.h"
#include "LargeBlock.h"
#include "PictureModule.h"
#include "Streams.h"

namespace morvane {

// A kind read through a module.
struct TModuleKind {
  const char* Name;        // as the user knows it: "WebP"
  const char* ModuleFile;  // "libmorvane-webp.so", beside the program or in lib/morvane/
  const char* Package;     // the Debian package of the library the module needs
};

// Largest picture file read through a module: the byte cap of a bitmap. No coding of a
// picture within the pixel cap needs more, and the file may be held whole while it decodes.
inline constexpr std::uint64_t kMaxModuleFileBytes = std::uint64_t{512} << 20;

class TModulePicture {
public:
  TModulePicture() = default;
  ~TModulePicture();
  TModulePicture(const TModulePicture&) = delete;
  TModulePicture& operator=(const TModulePicture&) = delete;

  // Reads the file and its headers. A file the module refuses raises EInvalidGraphic
  // naming the kind, the file and the module's reason; a module that cannot be loaded
  // raises EComponentMissing naming the kind and the package.
  void LoadFromFile(const std::string& fileName, const TModuleKind& kind);
  const TModulePictureInfo& Info() const { return FInfo; }
  // The size of the picture as AssignTo gives it: turned when upright is asked for and the
  // file says its picture is stored turned.
  std::uint32_t Width(bool upright) const;
  std::uint32_t Height(bool upright) const;
  // Decodes into the bitmap, which becomes 24-bit without an alpha channel and 32-bit
  // (alpha in the fourth byte) with one; upright turns it as the file says it is to be
  // shown. On failure the bitmap is left as it was.
  void AssignTo(TBitmap& bitmap, bool upright);

private:
  const TModuleKind* FKind = nullptr;
  const TPictureModuleApi* FApi = nullptr;
  std::string FFileName;
  TLargeBlock FBytes;
  // The open file a module reads part by part, and the reader over it.
  std::unique_ptr<TFileStream> FFile;
  TModuleReader FReader{};
  void* FDecoder = nullptr;
  TModulePictureInfo FInfo{};
};

// The module of a kind, loaded on first use; raises EComponentMissing as LoadFromFile does.
const TPictureModuleApi& PictureModule(const TModuleKind& kind);

}  // namespace morvane
