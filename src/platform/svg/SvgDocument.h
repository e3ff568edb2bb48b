#pragma once
// TSvgDocument: an SVG picture (plain or gzip-compressed), its size and its drawing.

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

  // Reads the file, inflates gzip data, checks the document (SvgScreen.h) and parses it.
  // Every failure is EInvalidGraphic with a message naming the file; the document is then
  // empty.
  void LoadFromFile(const std::string& fileName);

  // Parses the document that another one holds, for drawing in another thread (one
  // document is drawn by one thread at a time). The filter budget is shared with it.
  void LoadFromDocument(const TSvgDocument& other);

  bool Empty() const { return FDocument == nullptr; }
  // Size in pixels at 96 per inch, rounded up: width and height when both are absolute,
  // else the viewBox's.
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }

  // Draws the document, scaled onto the rectangle, over what the bitmap holds.
  void Draw(TBitmap& target, const TRect& rect) const;
  // The document drawn onto the rectangle of a width x height image: over transparent
  // black (straight alpha, what it leaves unpainted transparent) or over opaque white.
  TRgbaImage Render(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent) const;

private:
  struct TClose {
    void operator()(void* document) const;
  };
  std::string FFileName;
  std::vector<std::uint8_t> FText;  // the checked document as parsed
  double FIntrinsicWidth = 0, FIntrinsicHeight = 0;
  std::int32_t FWidth = 0, FHeight = 0;
  std::unique_ptr<void, TClose> FDocument;
  // Filter steps of the document, and filter pixels drawn so far by it and the documents
  // parsed from it (kMaxSvgFilterPixels).
  std::uint64_t FFilterSteps = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> FFilterPixels;

  void Parse(const std::uint8_t* bytes, std::size_t size);

  // Draws over premultiplied 32-bit rows; raises the SVG message when the renderer fails.
  void Paint(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t stride,
             const TRect& rect) const;
};

}  // namespace morvane
