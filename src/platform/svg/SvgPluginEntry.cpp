// The SVG renderer module: librsvg parses the document, cairo draws it into the caller's
// rows. Wrapped behind the C boundary of SvgPlugin.h.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "SvgPlugin.h"

namespace morvane {

namespace {

// librsvg's reason, first line only, into the caller's buffer.
void SetError(char* error, std::size_t errorSize, const char* text) {
  if (error == nullptr || errorSize == 0) return;
  std::string line = text ? text : "";
  line = line.substr(0, line.find('\n'));
  const std::size_t n = std::min(line.size(), errorSize - 1);
  std::memcpy(error, line.data(), n);
  error[n] = 0;
}

void* Open(const std::uint8_t* bytes, std::size_t size, TSvgIntrinsicSize* intrinsic, char* error,
           std::size_t errorSize) {
  GError* failure = nullptr;
  // From memory and without a base file: librsvg then resolves no reference to another
  // file or the network (images, style sheets, included text), only data: URLs.
  RsvgHandle* handle = rsvg_handle_new_from_data(bytes, size, &failure);
  if (handle == nullptr) {
    SetError(error, errorSize, failure ? failure->message : "");
    if (failure) g_error_free(failure);
    return nullptr;
  }
  rsvg_handle_set_dpi(handle, 96.0);
  *intrinsic = TSvgIntrinsicSize{};
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    intrinsic->HasSize = 1;
    intrinsic->Width = w;
    intrinsic->Height = h;
  }
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
  if (hasViewBox) {
    intrinsic->HasViewBox = 1;
    intrinsic->ViewBoxWidth = viewBox.width;
    intrinsic->ViewBoxHeight = viewBox.height;
  }
  return handle;
}

int Render(void* document, std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t stride,
           double left, double top, double right, double bottom, double intrinsicWidth, double intrinsicHeight,
           char* error, std::size_t errorSize) {
  auto* handle = static_cast<RsvgHandle*>(document);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, static_cast<int>(stride));
  cairo_t* cr = cairo_create(surface);
  int ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  if (!ok) SetError(error, errorSize, cairo_status_to_string(cairo_status(cr)));
  if (ok) {
    // Each direction scaled on its own, so that the document fills the rectangle whatever
    // its proportions; the document fits its own viewport at its intrinsic size.
    cairo_translate(cr, left, top);
    cairo_scale(cr, (right - left) / intrinsicWidth, (bottom - top) / intrinsicHeight);
    const RsvgRectangle viewport{0, 0, intrinsicWidth, intrinsicHeight};
    GError* failure = nullptr;
    if (!rsvg_handle_render_document(handle, cr, &viewport, &failure)) {
      ok = 0;
      SetError(error, errorSize, failure ? failure->message : "");
      if (failure) g_error_free(failure);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return ok;
}

void Close(void* document) { g_object_unref(static_cast<RsvgHandle*>(document)); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const TSvgPluginApi* morvane_svg_plugin() {
  static const TSvgPluginApi api{kSvgPluginVersion, &Open, &Render, &Close};
  return &api;
}

}  // namespace morvane
