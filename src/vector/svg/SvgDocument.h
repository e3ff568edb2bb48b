#pragma once
// TSvgDocument: an SVG picture (plain or gzip-compressed), its size and its drawing. The
// document is checked here (SvgScreen.h) and parsed and drawn by the renderer, a helper
// program whose processor time and memory are bounded (SvgRenderProtocol.h).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AlphaStretch.h"
#include "Bitmap.h"
#include "Graphics.h"

namespace morvane {

class TSvgDocument {
public:
  TSvgDocument();
  ~TSvgDocument();
  TSvgDocument(const TSvgDocument&) = delete;
  TSvgDocument& operator=(const TSvgDocument&) = delete;

  // Reads the file, inflates gzip data, checks the document (SvgScreen.h) and has the
  // renderer parse it. Every failure of the file is EInvalidGraphic with a message naming
  // the file, a renderer that cannot be started EComponentMissing; the document is then
  // empty.
  void LoadFromFile(const std::string& fileName);

  // Has a renderer of its own parse the document that another one holds, for drawing in
  // another thread (one document is drawn by one thread at a time). The filter budget is
  // shared with it. It never waits for the renderers' address-space budget: when a renderer
  // of its own does not fit now, it draws through the other document's renderer in turn.
  void LoadFromDocument(const TSvgDocument& other);

  // Size in pixels at 96 per inch, rounded up: width and height when both are absolute,
  // else the viewBox's.
  std::int32_t Width() const { return FWidth; }
  // Refuses, with the document's message, a drawing of that size the renderer cannot
  // make; what Draw and Render check before anything is allocated.
  void CheckDrawable(std::int32_t width, std::int32_t height) const;
  std::int32_t Height() const { return FHeight; }

  // Draws the document, scaled onto the rectangle, over what the bitmap holds.
  void Draw(TBitmap& target, const TRect& rect) const;
  // The document drawn onto the rectangle of a width x height image: over transparent
  // black (straight alpha, what it leaves unpainted transparent) or over opaque white.
  TRgbaImage Render(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent) const;

  // The process id of the renderer that draws the document now, -1 when there is none
  // (for tests that look at the process from outside).
  pid_t RendererProcess() const;

  class TRenderer;  // the helper process

private:
  std::string FFileName;
  // The checked document as parsed, shared with the documents parsed from it.
  std::shared_ptr<const std::vector<std::uint8_t>> FText;
  // Address space the renderer needs to parse it (SvgDocument.cpp).
  std::uint64_t FParseBytes = 0;
  // Whether the root element gives a size (a viewBox, or a width and height), usable or not.
  bool FSizeGiven = false;
  double FIntrinsicWidth = 0, FIntrinsicHeight = 0;
  std::int32_t FWidth = 0, FHeight = 0;
  // The renderer that draws it; for a document parsed from another one, the other's
  // renderer (FOrigin) once its own would have to wait for the budget.
  mutable std::shared_ptr<TRenderer> FRenderer;
  std::shared_ptr<TRenderer> FOrigin;
  // Filter steps of the document, and filter pixels drawn so far by it and the documents
  // parsed from it (kMaxSvgFilterPixels).
  std::uint64_t FFilterSteps = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> FFilterPixels;

  // Starts the renderer on FText and takes the document's size from it.
  void Parse();

  // The document drawn by the renderer: premultiplied 32-bit pixels, over transparent
  // black or opaque white; raises the SVG message when the renderer fails.
  std::vector<std::uint32_t> Paint(std::int32_t width, std::int32_t height, const TRect& rect,
                                   bool transparent) const;
};

// The address space granted to the renderers running now, together: at most
// kSvgRenderBudgetBytes (for tests).
std::uint64_t SvgRenderersAddressSpace();

}  // namespace morvane
