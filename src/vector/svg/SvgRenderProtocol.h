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
// Address space of the renderer at most: the largest surface (the bitmap cap, 512 MiB) and
// what the libraries need beside it.
inline constexpr std::uint64_t kSvgRenderMemoryBytes = std::uint64_t{2} << 30;
// Address space of all renderers running at once, together: with several jobs, each
// renderer starts only when its limit fits what the others leave. As large as one
// renderer's bound, so that the largest drawing can still run alone.
inline constexpr std::uint64_t kSvgRenderBudgetBytes = kSvgRenderMemoryBytes;
// The smallest limit a renderer starts with: the libraries, their threads and an ordinary
// document parsed and drawn up to 1024 x 1024 take about 70 to 120 MiB. Larger documents
// and drawings get twice this, four times, ... up to kSvgRenderMemoryBytes.
inline constexpr std::uint64_t kSvgRenderStartBytes = std::uint64_t{128} << 20;
// Threads the renderer's library may draw filters with, and malloc arenas it may keep:
// each further thread and arena reserves address space that the bound would count.
inline constexpr int kSvgRenderThreads = 4;
inline constexpr int kSvgRenderArenas = 2;
// Largest side of a drawing: cairo's image surfaces stop at 32767 pixels each way.
inline constexpr std::int32_t kSvgMaxSurfaceSide = 32767;

enum TSvgRequest : std::uint32_t {
  srOpen = 1,    // followed by the document's size (64 bits) and bytes
  srRender = 2,  // followed by a TSvgRenderRequest
};

// The renderer is started as: morvane-svg-render ADDRESS_SPACE_BYTES CPU_SECONDS.

// The first byte of an answer.
enum TSvgStatus : std::uint8_t {
  ssFailed = 0,       // followed by a 32-bit length and the reason
  ssDone = 1,         // followed by the answer
  ssOutOfMemory = 2,  // the drawing did not fit the address space; nothing follows
};

// The answer to srOpen; preceded by ssDone (else ssFailed or ssOutOfMemory).
struct TSvgIntrinsicSize {
  std::int32_t HasSize;  // width and height both in absolute or font units
  std::int32_t HasViewBox;
  double Width, Height;  // pixels at 96 per inch
  double ViewBoxWidth, ViewBoxHeight;
};

// The document's intrinsic size scaled (each direction on its own) onto the rectangle of
// a width x height image, over transparent black or opaque white. The answer: ssDone and
// width x height premultiplied 32-bit pixels (blue, green, red, alpha), rows top first;
// else ssFailed or ssOutOfMemory.
struct TSvgRenderRequest {
  std::int32_t Width, Height;
  std::int32_t Transparent;
  double Left, Top, Right, Bottom;
  double IntrinsicWidth, IntrinsicHeight;
};

}  // namespace morvane
