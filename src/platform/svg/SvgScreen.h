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
// Elements of the document as written (librsvg keeps a node of some hundred bytes each).
inline constexpr std::size_t kMaxSvgElements = 200000;
// Elements drawn, counting every use reference's copy of its target (each is drawn again);
// this is what a use chain multiplies. At this count a draw takes well under a second.
inline constexpr std::uint64_t kMaxSvgInstances = 200000;
// Of those, elements drawn through a filter: a blur works on a surface as large as the
// picture, so these cost far more than a shape each.
inline constexpr std::uint64_t kMaxSvgFilteredInstances = 1000;
// Nesting of elements, and of use references inside one another (the XML parser itself
// stops at this element depth).
inline constexpr int kMaxSvgDepth = 256;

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
// size bounded, no parameter entities, no recursion), element count and depth, and the
// elements drawn through use references, with and without filters. Raises
// EInvalidGraphic with the SVG message naming the file when a bound is passed.
void ScreenSvgDocument(const std::uint8_t* bytes, std::size_t size, const std::string& fileName);

}  // namespace morvane
