// The WebP decoder module: libwebp behind the picture-module boundary.

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <webp/decode.h>

#include "PictureModule.h"

namespace morvane {

namespace {

struct TDecoder {
  const std::uint8_t* Bytes;
  std::size_t Size;
  TModulePictureInfo Info;
};

void Say(char* message, const char* text) { std::snprintf(message, kModuleMessageBytes, "%s", text); }

void* Open(const std::uint8_t* bytes, std::size_t size, TModulePictureInfo* info, char* message) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK || features.width <= 0 || features.height <= 0) {
    Say(message, "not a WebP picture");
    return nullptr;
  }
  auto* decoder = new (std::nothrow) TDecoder{bytes, size, {}};
  if (decoder == nullptr) {
    Say(message, "out of memory");
    return nullptr;
  }
  decoder->Info.Width = static_cast<std::uint32_t>(features.width);
  decoder->Info.Height = static_cast<std::uint32_t>(features.height);
  decoder->Info.HasAlpha = features.has_alpha ? 1 : 0;
  decoder->Info.Lossy = features.format == 1 ? 1 : 0;
  decoder->Info.Orientation = 1;
  *info = decoder->Info;
  return decoder;
}

std::int32_t Decode(void* handle, const TModuleTarget* target, char* message) {
  const auto* d = static_cast<const TDecoder*>(handle);
  const std::size_t bytes = static_cast<std::size_t>(target->Stride) * d->Info.Height;
  const int stride = static_cast<int>(target->Stride);
  const std::uint8_t* done =
      d->Info.HasAlpha ? WebPDecodeBGRAInto(d->Bytes, d->Size, target->Pixels, bytes, stride)
                       : WebPDecodeBGRInto(d->Bytes, d->Size, target->Pixels, bytes, stride);
  if (done == nullptr) {
    Say(message, "the picture data is damaged");
    return 0;
  }
  return 1;
}

void Close(void* handle) { delete static_cast<TDecoder*>(handle); }

const TPictureModuleApi kApi = {kPictureModuleVersion, &Open, &Decode, &Close};

}  // namespace

}  // namespace morvane

extern "C" __attribute__((visibility("default"))) const morvane::TPictureModuleApi* morvane_picture_module() {
  return &morvane::kApi;
}
