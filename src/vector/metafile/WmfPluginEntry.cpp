// The player module's entry point: wraps the player behind the C boundary of WmfPlugin.h.

#include <exception>
#include <vector>

#include "Exceptions.h"
#include "WmfPlayer.h"
#include "WmfPlugin.h"

namespace morvane {

namespace {

// Both arrays are copied, so the caller may free them on return; the player it gets must go back
// through Close.
void* Open(const std::uint8_t* bytes, std::size_t size, const std::size_t* recordStarts, std::size_t starts,
           const TPlaceableHeader* header, int hasWindowExt) {
  try {
    auto player = TMetafile::TPlayer::Open(std::vector<std::uint8_t>(bytes, bytes + size),
                                           std::vector<std::size_t>(recordStarts, recordStarts + starts), *header,
                                           hasWindowExt != 0);
    return player.release();
  } catch (...) {
    return nullptr;
  }
}

int Play(void* player, std::uint8_t* pixels, std::int32_t width, std::int32_t rows, std::ptrdiff_t stride,
         const TRect* area) {
  try {
    static_cast<const TMetafile::TPlayer*>(player)->Play(pixels, width, rows, stride, *area);
    // Also the answer when libwmf stops at a record, since the player ignores the result of
    // wmf_play.
    return 1;
  } catch (const EInternalError&) {
    // Caught ahead of the catch-all, which would turn a fault noted in a callback into 0.
    return -1;
  } catch (...) {
    return 0;
  }
}

void Close(void* player) { delete static_cast<TMetafile::TPlayer*>(player); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const TWmfPluginApi* morvane_wmf_plugin() {
  // The initialisers follow the field order of TWmfPluginApi; static, so the returned pointer
  // outlives the call.
  static const TWmfPluginApi api{kWmfPluginVersion, &Open, &Play, &Close};
  return &api;
}

}  // namespace morvane
