#pragma once
// The boundary between the metafile class and its player module. The player (libwmf, its
// fonts and a QPainter device) lives in a module of its own that is loaded when the first
// metafile is met, so a process that reads no metafile maps none of those libraries.
// Only C types cross the boundary; no exception does.

#include <cstddef>
#include <cstdint>

#include "Graphics.h"
#include "Metafile.h"

namespace morvane {

// Raised when the interface changes, so that a stale module is refused rather than called.
inline constexpr std::uint32_t kWmfPluginVersion = 2;

extern "C" {

struct TWmfPluginApi {
  std::uint32_t Version;
  // Scans the checked record stream; a player, or null when not even the headers can be
  // scanned (records after the one libwmf stops at are dropped).
  void* (*Open)(const std::uint8_t* bytes, std::size_t size, const std::size_t* recordStarts, std::size_t starts,
                const TPlaceableHeader* header, int hasWindowExt);
  // Plays into rows of 32-bit pixels (blue, green, red, fourth byte), width by rows, the
  // picture frame mapped onto area (relative to the first row). 1 when it played, 0 when
  // the play failed (what was drawn stays), -1 when a fault of the player stopped it.
  int (*Play)(void* player, std::uint8_t* pixels, std::int32_t width, std::int32_t rows, std::ptrdiff_t stride,
              const TRect* area);
  void (*Close)(void* player);
};

// The module's one exported symbol.
const TWmfPluginApi* morvane_wmf_plugin();
using TWmfPluginEntry = const TWmfPluginApi* (*)();
}

// The player module's interface, loaded on first use; raises EComponentMissing naming the
// module and the reason when it cannot be loaded.
const TWmfPluginApi& WmfPlugin();

}  // namespace morvane
