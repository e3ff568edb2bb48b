#pragma once
// What the program and its SVG renderer (the helper program morvane-svg-render) say to
// each other over a socket. The renderer runs librsvg and cairo in a process of its own
// whose processor time and memory are bounded, so that no document, however it is built,
// can take the program's time or memory beyond those bounds. Both ends are this program's
// own build, on one machine: values travel in the machine's own byte order.

#include <cstdint>

namespace morvane {

// Processor time the renderer may spend on one picture, all its drawings together.
inline constexpr int kSvgRenderCpuSeconds = 5;
// How long the program waits for one answer, however busy the machine is.
inline constexpr int kSvgRenderWaitSeconds = 60;
// Address space of the renderer: the largest surface (the bitmap cap, 512 MiB) and what
// the libraries need beside it.
inline constexpr std::uint64_t kSvgRenderMemoryBytes = std::uint64_t{2} << 30;

enum TSvgRequest : std::uint32_t {
  srOpen = 1,    // followed by the document's size (64 bits) and bytes
  srRender = 2,  // followed by a TSvgRenderRequest
};

// The answer to srOpen; preceded by a byte 1 (else 0, then a 32-bit length and the reason).
struct TSvgIntrinsicSize {
  std::int32_t HasSize;  // width and height both in absolute or font units
  std::int32_t HasViewBox;
  double Width, Height;  // pixels at 96 per inch
  double ViewBoxWidth, ViewBoxHeight;
};

// The document's intrinsic size scaled (each direction on its own) onto the rectangle of
// a width x height image, over transparent black or opaque white. The answer: a byte 1
// and width x height premultiplied 32-bit pixels (blue, green, red, alpha), rows top first;
// else 0, a 32-bit length and the reason.
struct TSvgRenderRequest {
  std::int32_t Width, Height;
  std::int32_t Transparent;
  double Left, Top, Right, Bottom;
  double IntrinsicWidth, IntrinsicHeight;
};

}  // namespace morvane
