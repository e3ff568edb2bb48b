// morvane-svg-render: the SVG renderer, a helper program that the SVG picture class starts
// for each document. It parses the document with librsvg and draws it with cairo, answering
// the requests of SvgRenderProtocol.h on its standard input (a socket). Its processor time
// and address space, given by the program on its command line, are bounded before it reads
// anything; passing a bound ends it, which the program reports as the document's error.

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "SvgRenderProtocol.h"

namespace {

using namespace morvane;

bool ReadAll(void* buffer, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = ::read(0, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(const void* buffer, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = ::send(0, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A failure: byte 0, then librsvg's reason (first line only).
bool Fail(const char* reason) {
  std::string line = reason ? reason : "";
  line = line.substr(0, std::min(line.find('\n'), std::size_t{4096}));  // what the program reads of it
  const std::uint8_t status = ssFailed;
  const auto length = static_cast<std::uint32_t>(line.size());
  return WriteAll(&status, 1) && WriteAll(&length, sizeof length) && WriteAll(line.data(), line.size());
}

// The drawing did not fit the address space given: the program may start a renderer with
// more and ask again.
bool OutOfMemory() {
  const std::uint8_t status = ssOutOfMemory;
  return WriteAll(&status, 1);
}

bool Fail(GError* failure) {
  const bool ok = Fail(failure ? failure->message : "");
  if (failure) g_error_free(failure);
  return ok;
}

bool Open(RsvgHandle*& handle) {
  std::uint64_t size = 0;
  if (!ReadAll(&size, sizeof size)) return false;
  std::vector<std::uint8_t> bytes(size);
  if (!ReadAll(bytes.data(), bytes.size())) return false;
  if (handle) g_object_unref(handle);
  GError* failure = nullptr;
  // From memory and without a base file: librsvg then resolves no reference to another
  // file or the network (images, style sheets, included text), only data: URLs.
  handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &failure);
  if (handle == nullptr) return Fail(failure);
  rsvg_handle_set_dpi(handle, 96.0);
  TSvgIntrinsicSize intrinsic{};
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    intrinsic.HasSize = 1;
    intrinsic.Width = w;
    intrinsic.Height = h;
  }
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
  if (hasViewBox) {
    intrinsic.HasViewBox = 1;
    intrinsic.ViewBoxWidth = viewBox.width;
    intrinsic.ViewBoxHeight = viewBox.height;
  }
  const std::uint8_t status = ssDone;
  return WriteAll(&status, 1) && WriteAll(&intrinsic, sizeof intrinsic);
}

bool Render(RsvgHandle* handle) {
  TSvgRenderRequest r{};
  if (!ReadAll(&r, sizeof r)) return false;
  if (handle == nullptr) return Fail("no document");
  if (r.Width <= 0 || r.Height <= 0 || r.Width > kSvgMaxSurfaceSide || r.Height > kSvgMaxSurfaceSide)
    return Fail("bad size");  // the program asks for no such size
  const std::size_t stride = static_cast<std::size_t>(r.Width) * 4;
  std::vector<std::uint8_t> pixels;
  try {
    pixels.assign(stride * static_cast<std::size_t>(r.Height), r.Transparent ? 0 : 0xFF);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, r.Width,
                                                                 r.Height, static_cast<int>(stride));
  cairo_t* cr = cairo_create(surface);
  bool ok = true;
  std::string reason;
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    ok = false;
    reason = cairo_status_to_string(cairo_status(cr));
  } else {
    // Each direction scaled on its own, so that the document fills the rectangle whatever
    // its proportions; the document fits its own viewport at its intrinsic size.
    cairo_translate(cr, r.Left, r.Top);
    cairo_scale(cr, (r.Right - r.Left) / r.IntrinsicWidth, (r.Bottom - r.Top) / r.IntrinsicHeight);
    const RsvgRectangle viewport{0, 0, r.IntrinsicWidth, r.IntrinsicHeight};
    GError* failure = nullptr;
    if (!rsvg_handle_render_document(handle, cr, &viewport, &failure)) {
      ok = false;
      reason = failure ? failure->message : "";
      if (failure) g_error_free(failure);
    }
  }
  const bool outOfMemory = cairo_status(cr) == CAIRO_STATUS_NO_MEMORY;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (outOfMemory) return OutOfMemory();
  if (!ok) return Fail(reason.c_str());
  const std::uint8_t status = ssDone;
  return WriteAll(&status, 1) && WriteAll(pixels.data(), pixels.size());
}

void Limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

// A positive number from the command line, at most max; max when it is missing or no number.
std::uint64_t Argument(int argc, char** argv, int index, std::uint64_t max) {
  if (index >= argc) return max;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(argv[index], &end, 10);
  return end == argv[index] || *end != 0 || v == 0 || v > max ? max : v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t addressSpace = Argument(argc, argv, 1, kSvgRenderMemoryBytes);
  const auto cpuSeconds = static_cast<rlim_t>(Argument(argc, argv, 2, kSvgRenderCpuSeconds));
  // Past the soft limit the kernel sends SIGXCPU, which ends the process.
  const rlimit cpu{cpuSeconds, cpuSeconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer reserves far more address space than it uses.)
  Limit(RLIMIT_AS, addressSpace);
#else
  (void)addressSpace;
#endif
  Limit(RLIMIT_CORE, 0);
  // Few threads and arenas, so that the address space counts what is drawn rather than
  // what each thread reserves (a filter's thread pool would otherwise take one per processor).
  ::setenv("RAYON_NUM_THREADS", std::to_string(kSvgRenderThreads).c_str(), 1);
  ::mallopt(M_ARENA_MAX, kSvgRenderArenas);
  RsvgHandle* handle = nullptr;
  for (;;) {
    std::uint32_t request = 0;
    if (!ReadAll(&request, sizeof request)) break;
    const bool ok = request == srOpen ? Open(handle) : request == srRender ? Render(handle) : false;
    if (!ok) break;
  }
  if (handle) g_object_unref(handle);
  return 0;
}
