#pragma once
// The boundary between the SVG picture class and its renderer module. The renderer
// (librsvg and cairo) lives in a module of its own that is loaded when the first SVG
// picture is met, so a process that reads none maps none of those libraries. Only C types
// cross the boundary; no exception does.

#include <cstddef>
#include <cstdint>

namespace morvane {

// Raised when the interface changes, so that a stale module is refused rather than called.
inline constexpr std::uint32_t kSvgPluginVersion = 1;

extern "C" {

// What the renderer learns of a document's size, in pixels at 96 per inch.
struct TSvgIntrinsicSize {
  int HasSize;  // width and height both in absolute or font units
  double Width, Height;
  int HasViewBox;
  double ViewBoxWidth, ViewBoxHeight;
};

struct TSvgPluginApi {
  std::uint32_t Version;
  // Parses a document held in memory. It has no base file, so nothing is loaded by
  // reference but data: URLs. Null on failure, with the reason in error (cut to fit).
  void* (*Open)(const std::uint8_t* bytes, std::size_t size, TSvgIntrinsicSize* intrinsic, char* error,
                std::size_t errorSize);
  // Draws the document over rows of 32-bit premultiplied pixels (blue, green, red, alpha),
  // width by height, the document's intrinsic size scaled (each direction on its own) onto
  // the rectangle left, top, right, bottom. Anti-aliased. 0 on failure, with the reason.
  int (*Render)(void* document, std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t stride,
                double left, double top, double right, double bottom, double intrinsicWidth, double intrinsicHeight,
                char* error, std::size_t errorSize);
  void (*Close)(void* document);
};

// The module's one exported symbol.
const TSvgPluginApi* morvane_svg_plugin();
using TSvgPluginEntry = const TSvgPluginApi* (*)();
}

// The renderer module's interface, loaded on first use; raises EInvalidGraphic naming the
// module and the reason when it cannot be loaded.
const TSvgPluginApi& SvgPlugin();

}  // namespace morvane
