#pragma once
// What is checked of an SVG document before the renderer sees it: that it is one (the
// root element), and that its entities and use references cannot make the renderer's
// work or memory explode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// How far into a document (after inflating gzip data) the root element is looked for.
inline constexpr std::size_t kSvgSniffBytes = 4096;
// Largest document handed to the renderer, after inflating and after entity expansion.
// Real documents are far smaller; this bounds the parser's memory.
inline constexpr std::size_t kMaxSvgDocumentBytes = std::size_t{32} << 20;
// Entity references followed while expanding, counted apart from the bytes they give:
// an entity that expands to nothing can still be referenced a billion times.
inline constexpr std::uint64_t kMaxSvgEntityReferences = 1000000;
// Elements of the document as written (librsvg keeps a node of some hundred bytes each).
inline constexpr std::size_t kMaxSvgElements = 200000;
// Elements drawn, counting every use reference's copy of its target (each is drawn again);
// this is what a use chain multiplies. Shapes as large as the picture take about two
// seconds at this count into a 16-to-256 icon.
inline constexpr std::uint64_t kMaxSvgInstances = 100000;
// Filter steps run, each element drawn through a filter counting one per step of its
// filter: a step works on a surface up to the picture's size, far more than a shape.
inline constexpr std::uint64_t kMaxSvgFilterSteps = 1000;
// Filter steps times the pixels of the surfaces drawn, over all drawings of a document
// (each entry of an icon is one): a step over the whole surface costs about 0.1 us a
// pixel, so this bounds filters to about two seconds.
inline constexpr std::uint64_t kMaxSvgFilterPixels = 20000000;

// What drawing a document costs, as counted before it is parsed.
struct TSvgWork {
  std::uint64_t Instances = 0;
  std::uint64_t FilterSteps = 0;
  std::uint64_t Elements = 0;  // as written, with those of the SVG documents embedded in it
  std::uint64_t ImagePixels = 0;  // of the raster pictures embedded as data: URLs
  bool SizeGiven = false;      // the root element has a viewBox, or a width and height not in %
};
// Pixels of the raster pictures embedded as data: URLs (64 MiB once decoded to 32 bits);
// the renderer's image loader decodes each whole, however small it is drawn.
inline constexpr std::uint64_t kMaxSvgImagePixels = std::uint64_t{1} << 24;
// Nesting of elements, and of use references inside one another (the XML parser itself
// stops at this element depth).
inline constexpr int kMaxSvgDepth = 256;
// SVG documents embedded as data: URLs inside one another, each checked as a document.
inline constexpr int kMaxSvgEmbeddedNesting = 2;

// Raises EInvalidGraphic: the document named is not drawn, for the reason given.
[[noreturn]] void RefuseSvg(const std::string& fileName, const std::string& reason);

// Whether the bytes (a file's start) begin an SVG document: after an optional UTF-8
// byte-order mark, white space, an XML declaration, processing instructions, comments
// and a DOCTYPE, the root element is svg (with or without a namespace prefix), within the
// first kSvgSniffBytes bytes. gzip data is inflated first, within the same bound.
bool LooksLikeSvg(const std::uint8_t* bytes, std::size_t size);

// Whether the bytes begin with gzip's magic number.
bool IsGzipData(const std::uint8_t* bytes, std::size_t size);

// Inflates gzip data into out, to at most limit bytes. False when the data is broken or
// inflates beyond the limit, with the reason for the SVG message.
bool InflateGzip(const std::uint8_t* bytes, std::size_t size, std::size_t limit, std::vector<std::uint8_t>& out,
                 std::string& reason);

// Checks a document before it is parsed: entity declarations and references (expanded
// size bounded, no parameter entities, no external entities, no recursion), element
// count and depth, and the elements drawn through use references, with and without
// filters, and the pictures embedded as data: URLs (raster pictures by the size in their
// header, SVG documents checked as this one, any other kind refused). It reads the
// document as the renderer does: attribute values with their references decoded and the
// DTD's attribute defaults added, URLs as the URL parser reads them, filters and URLs in
// every spelling of CSS (presentation attributes, style attributes, style sheets, also
// those imported or linked from data: URLs), and the elements that an XInclude of a data:
// URL adds. A document in an encoding that is not ASCII-compatible is refused, as its
// bytes are not what the parser reads. Raises EInvalidGraphic with the SVG message naming
// the file when a bound is passed; otherwise answers what drawing it costs.
TSvgWork ScreenSvgDocument(const std::uint8_t* bytes, std::size_t size, const std::string& fileName);

}  // namespace morvane
