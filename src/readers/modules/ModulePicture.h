#pragma once
// Pictures whose kind is decoded by a module of its own (PictureModule.h): the file is read
// whole, the module reads its headers, and only then, once the caller has checked the
// size, are its pixels decoded into a bitmap.

#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "LargeBlock.h"
#include "PictureModule.h"

namespace morvane {

// A kind read through a module.
struct TModuleKind {
  const char* Name;        // as the user knows it: "WebP"
  const char* ModuleFile;  // "libmorvane-webp.so", beside the program or in lib/morvane/
  const char* Package;     // the Debian package of the library the module needs
};

// Largest picture file read through a module: the byte cap of a bitmap. No coding of a
// picture within the pixel cap needs more, and the file is held whole while it decodes.
inline constexpr std::uint64_t kMaxModuleFileBytes = std::uint64_t{512} << 20;

class TModulePicture {
public:
  TModulePicture() = default;
  ~TModulePicture();
  TModulePicture(const TModulePicture&) = delete;
  TModulePicture& operator=(const TModulePicture&) = delete;

  // Reads the file and its headers. A file the module refuses raises EInvalidGraphic
  // naming the kind, the file and the module's reason; a module that cannot be loaded
  // raises EInvalidGraphic naming the kind and the package.
  void LoadFromFile(const std::string& fileName, const TModuleKind& kind, bool upright);
  const TModulePictureInfo& Info() const { return FInfo; }
  // Decodes into the bitmap, which becomes 24-bit without an alpha channel and 32-bit
  // (alpha in the fourth byte) with one. On failure the bitmap is left as it was.
  void AssignTo(TBitmap& bitmap);

private:
  const TModuleKind* FKind = nullptr;
  const TPictureModuleApi* FApi = nullptr;
  std::string FFileName;
  TLargeBlock FBytes;
  void* FDecoder = nullptr;
  TModulePictureInfo FInfo{};
};

// The module of a kind, loaded on first use; raises EInvalidGraphic as LoadFromFile does.
const TPictureModuleApi& PictureModule(const TModuleKind& kind);

}  // namespace morvane
