/*
 * Checks how SVG input is recognised, screened and drawn. The helpers build documents in memory,
 * and most tests walk a table of rows, giving LooksLikeSvg or ScreenSvgDocument the bytes and
 * comparing a refusal word for word, so that a document stopped by the wrong limit counts as a
 * failure too. The later tests load a corpus file into a TSvgDocument, whose drawing runs in a
 * separate process, and observe that process by its pid and through /proc. They share the sum that
 * SvgRenderersAddressSpace reports, so documents from one test must be gone before the next one
 * measures it.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "SvgDocument.h"
#include "SvgRenderProtocol.h"
#include "SvgScreen.h"

using namespace morvane;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Compresses in one call. Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer
// instead of its own wrapper, and the buffer is sized from deflateBound so that a single deflate
// with Z_FINISH can reach Z_STREAM_END.
std::vector<std::uint8_t> Gzip(const std::string& s) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, s.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was allocated for the worst case; total_out is the length really written. It has to
  // be read before deflateEnd releases the stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Packs three bytes into a 24-bit number and writes it as four 6-bit digits, with '=' for digits
// that no input byte reaches. The single byte "M" (0x4D) gives v = 0x4D0000, whose first digits
// are 19 and 16, so the result is "TQ==".
std::string Base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first because char may be signed: a byte such as 0x89
    // would otherwise be sign-extended and fill the upper bits of v.
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The start of a PNG file whose header declares width x height (no image data: the
// size is all that is read of it).
std::string PngHeader(std::uint32_t width, std::uint32_t height) {
  // The hexadecimal escapes end where they should because the character after each is no hex
  // digit: P after \x89 and the line feed's backslash after \x1a.
  std::string b = "\x89PNG\r\n\x1a\n";
  // The length is passed explicitly since the text begins with zero bytes, at which a plain C
  // string would end. The declared chunk length 0x0d is 13: four bytes of width, four of height
  // and the five appended at the end.
  b += std::string("\0\0\0\x0dIHDR", 8);
  // PNG stores numbers with the highest byte first, so the shifts run from 24 down to 0: 20000
  // (0x4E20) becomes 00 00 4E 20.
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
  return b + std::string("\x08\x02\0\0\0", 5);
}

// The URL goes between double quotes as it stands, so it must not contain one itself. The element
// is drawn at 4 x 4 whatever the picture declares, which leaves the picture's own size as the
// thing being measured.
std::string Image(const std::string& url) { return "<image width=\"4\" height=\"4\" href=\"" + url + "\"/>"; }

// Leaves the root element open: whoever uses it appends the content and "</svg>". It binds the
// xlink prefix, without which xlink:href in the test documents would have an undeclared namespace.
const std::string kSvgOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                             "width=\"10\" height=\"10\">";

}  // namespace

// What decides is the first element's name, with or without a prefix and with letter case
// respected. The HTML row does contain an svg element, but below another root, and text or an
// unclosed comment ahead of the root also gives false.
TEST(SvgSniff, RootElementDecides) {
  struct Row {
    const char* name;
    std::string bytes;
    bool svg;
  } rows[] = {
      {"plain root", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
      {"root closed at once", "<svg>", true},
      {"byte-order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<svg width=\"1\"/>", true},
      {"comments and instructions first", "<!-- a > b --><?pi x?>\n\t<!--c--><svg/>", true},
      {"doctype with internal subset", "<!DOCTYPE svg [<!ENTITY a \"<svg>\">]><svg/>", true},
      {"namespace prefix", "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", true},
      {"html page", "<!DOCTYPE html><html><body><svg/></body></html>", false},
      {"xml that is not svg", "<?xml version=\"1.0\"?><rss version=\"2.0\"/>", false},
      {"name that only begins with svg", "<svgx/>", false},
      {"upper case", "<SVG/>", false},
      {"text before the root", "hello <svg/>", false},
      {"comment never closed", "<!-- <svg/>", false},
      {"root beyond the sniffed bytes", "<!--" + std::string(5000, '-') + "--><svg/>", false},
      {"png bytes", "\x89PNG\r\n\x1a\n<svg/>", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    const auto bytes = Bytes(row.bytes);
    EXPECT_EQ(LooksLikeSvg(bytes.data(), bytes.size()), row.svg) << row.name;
  }
  // gzip data is inflated first.
  const auto svgz = Gzip("<?xml version=\"1.0\"?>\n<svg/>");
  EXPECT_TRUE(LooksLikeSvg(svgz.data(), svgz.size()));
  const auto htmlz = Gzip("<html/>");
  EXPECT_FALSE(LooksLikeSvg(htmlz.data(), htmlz.size()));
  // Ten bytes are just the fixed gzip header that zlib writes, so nothing of the compressed text
  // is left to inflate and no root can be found.
  EXPECT_FALSE(LooksLikeSvg(svgz.data(), 10)) << "gzip data cut before the root";
}

TEST(SvgScreen, BoundsEntitiesUsesAndFilters) {
  // Each entity from l1 to l9 refers ten times to the one below, so &l9; stands for 10^9 copies of
  // "lol" in a document of well under a kilobyte of declarations. The count of references passes
  // its limit of 1000000 long before that.
  std::string laughs = "<!DOCTYPE svg [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
  laughs += "]>" + kSvgOpen + "<text>&l9;</text></svg>";
  std::string empty = "<!DOCTYPE svg [<!ENTITY e0 \"\">";
  // Ten levels of ten references each: &e10; leads to 10^10 references to e0. The row expects the
  // limit on references, not the one on resulting bytes.
  for (int i = 1; i <= 10; ++i)
    empty += "<!ENTITY e" + std::to_string(i) + " \"" + Repeat("&e" + std::to_string(i - 1) + ";", 10) + "\">";
  empty += "]>" + kSvgOpen + "<text>&e10;</text></svg>";
  // No nesting here: 20000 references stay far below the reference limit, but 20000 x 3000 =
  // 60000000 bytes exceed the 33554432 allowed, so the byte limit has to catch it.
  const std::string quadratic = "<!DOCTYPE svg [<!ENTITY a \"" + std::string(3000, 'A') + "\">]>" + kSvgOpen +
                                "<text>" + Repeat("&a;", 20000) + "</text></svg>";
  // Thirty levels, each using the one below twice: 2^30 rectangles.
  std::string chain = kSvgOpen + "<defs><rect id=\"u0\" width=\"1\" height=\"1\"/>";
  // One use of each pair names its target by xlink:href and the other by href. Following just one
  // of the two attributes would turn the doubling into a plain chain of thirty levels, and the
  // document would pass.
  for (int i = 1; i <= 30; ++i)
    chain += "<g id=\"u" + std::to_string(i) + "\"><use xlink:href=\"#u" + std::to_string(i - 1) +
             "\"/><use href=\"#u" + std::to_string(i - 1) + "\"/></g>";
  chain += "</defs><use xlink:href=\"#u30\"/></svg>";
  // The same chain where each use also names the smallest element by xlink:href, which the
  // renderer passes over for href.
  std::string twoHrefs = kSvgOpen + "<defs><rect id=\"u0\" width=\"1\" height=\"1\"/>";
  // Following xlink:href here would find the single rectangle u0 behind every use of the groups
  // and count a harmlessly small drawing. The doubling shows only when href takes precedence.
  for (int i = 1; i <= 30; ++i)
    twoHrefs += "<g id=\"u" + std::to_string(i) + "\">" +
                Repeat("<use href=\"#u" + std::to_string(i - 1) + "\" xlink:href=\"#u0\"/>", 2) + "</g>";
  twoHrefs += "</defs><use href=\"#u30\"/></svg>";
  // Group g holds 40 uses of the filtered rectangle and is itself used 40 times, which makes 1600
  // filtered drawings of one step each on top of the written ones. The element count stays in the
  // thousands, far from 100000, so the filter limit is the one reached.
  const std::string blurred = kSvgOpen +
                              "<filter id=\"b\"><feGaussianBlur stdDeviation=\"5\"/></filter>"
                              "<rect id=\"r\" width=\"5\" height=\"5\" filter=\"url(#b)\"/><g id=\"g\">" +
                              Repeat("<use xlink:href=\"#r\"/>", 40) + "</g>" + Repeat("<use xlink:href=\"#g\"/>", 40) +
                              "</svg>";
  const std::string deep = kSvgOpen + Repeat("<g>", 300) + Repeat("</g>", 300) + "</svg>";
  // Groups a and b use each other, so following the references without noticing the repetition
  // would not end. The row expects the document to pass.
  const std::string cycle = kSvgOpen + "<g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use href=\"#a\"/></g></svg>";
  // An external DTD named in the DOCTYPE and an internal entity used for the namespace must both
  // be accepted; what the external entity row refuses is an entity declared with SYSTEM and then
  // referenced.
  const std::string drawingProgram =
      "<?xml version=\"1.0\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [<!ENTITY ns \"http://www.w3.org/2000/svg\">]>"
      "<svg xmlns=\"&ns;\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\"/></svg>";
  // The counterpart that must pass. By the way of counting that CountsWhatUsesDraw checks, each
  // outer use adds g, 100 uses and 100 rectangles, so the total is about 20400 elements, a fifth
  // of the limit.
  const std::string fewUses = kSvgOpen + "<rect id=\"r\" width=\"1\" height=\"1\"/><g id=\"g\">" +
                              Repeat("<use href=\"#r\"/>", 100) + "</g>" + Repeat("<use href=\"#g\"/>", 100) + "</svg>";

  // Rows lie on both sides of the limits. For the pictures, 20000 x 20000 is 400000000 pixels in
  // one image, while 2048 x 2048 is 4194304, so four of them reach 16777216 exactly and the fifth
  // goes beyond it. That row therefore passes its check only if sizes are added up over the
  // document.
  struct Row {
    const char* name;
    std::string document;
    const char* reason;  // nullptr: passes
  } rows[] = {
      {"billion laughs", laughs, "mehr als 1000000 Entitätsverweise"},
      {"laughs of empty entities", empty, "mehr als 1000000 Entitätsverweise"},
      {"quadratic blow-up", quadratic, "Entitäten ergeben mehr als 33554432 Bytes"},
      {"entity containing itself",
       "<!DOCTYPE svg [<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">]>" + kSvgOpen + "&a;</svg>",
       "Entität \"a\" enthält sich selbst"},
      {"parameter entity", "<!DOCTYPE svg [<!ENTITY % p \"<!ENTITY a 'x'>\"> %p;]>" + kSvgOpen + "</svg>",
       "Parameter-Entitäten werden nicht unterstützt"},
      {"external entity", "<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + kSvgOpen + "&x;</svg>",
       "externe Entität \"x\" wird nicht geladen"},
      {"use chain of 2^30", chain, "use-Verweise ergeben mehr als 100000 Elemente"},
      {"use chain beside xlink:href", twoHrefs, "use-Verweise ergeben mehr als 100000 Elemente"},
      {"1600 blurred uses", blurred, "mehr als 1000 Filterschritte"},
      {"300 nested groups", deep, "mehr als 256 Ebenen verschachtelt"},
      {"too many elements", kSvgOpen + Repeat("<g/>", 200001) + "</svg>", "mehr als 200000 Elemente"},
      {"use cycle (the renderer draws nothing for it)", cycle, nullptr},
      {"drawing program's DOCTYPE", drawingProgram, nullptr},
      {"10000 uses", fewUses, nullptr},
      {"embedded picture of 20000 x 20000",
       kSvgOpen + Image("data:image/png;base64," + Base64(PngHeader(20000, 20000))) + "</svg>",
       "eingebettete Bilder mit mehr als 16777216 Bildpunkten"},
      {"embedded pictures over the bound together",
       kSvgOpen + Repeat(Image("data:image/png;base64," + Base64(PngHeader(2048, 2048))), 5) + "</svg>",
       "eingebettete Bilder mit mehr als 16777216 Bildpunkten"},
      {"embedded picture of another kind", kSvgOpen + Image("data:image/tiff;base64,SUkqAAgAAAA=") + "</svg>",
       "eingebettetes Bild in unbekanntem Format"},
      {"embedded SVG checked as a document",
       kSvgOpen + Image("data:image/svg+xml;base64," + Base64(chain)) + "</svg>",
       "use-Verweise ergeben mehr als 100000 Elemente"},
      {"embedded SVG in an embedded SVG in an embedded SVG",
       kSvgOpen + Image("data:image/svg+xml;base64," +
                        Base64(kSvgOpen + Image("data:image/svg+xml;base64," +
                                                Base64(kSvgOpen + Image("data:image/svg+xml,%3Csvg/%3E") + "</svg>")) +
                               "</svg>")) +
           "</svg>",
       "mehr als 2 Ebenen verschachtelt"},
      {"small embedded pictures", kSvgOpen + Repeat(Image("data:image/png;base64," + Base64(PngHeader(64, 64))), 4) +
                                      Image("data:image/svg+xml,%3Csvg%20width='1'%20height='1'/%3E") + "</svg>",
       nullptr},
  };
  for (const Row& row : rows) {
    const auto bytes = Bytes(row.document);
    if (row.reason == nullptr) {
      EXPECT_NO_THROW(ScreenSvgDocument(bytes.data(), bytes.size(), "f.svg")) << row.name;
      continue;
    }
    try {
      ScreenSvgDocument(bytes.data(), bytes.size(), "f.svg");
      // Reached when the screen returned without throwing. The failure is recorded without leaving
      // the function, so the remaining rows still run.
      ADD_FAILURE() << row.name << ": passed";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), std::string("SVG-Dokument \"f.svg\" wird nicht gezeichnet: ") + row.reason) << row.name;
    }
  }
}

namespace {

// Percent-encodes what a data: URL of text cannot hold as it is (every byte, when asked).
std::string Percent(const std::string& text, bool all = false) {
  std::string out;
  // Read as unsigned so that isalnum gets a value it is defined for and c >> 4 stays an index from
  // 0 to 15 for bytes above 127.
  for (const unsigned char c : text) {
    if (!all && (std::isalnum(c) || std::strchr(":;=.-_/", c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      // Two hex digits follow the percent sign, high half first: '<' (0x3C) becomes "%3C".
      // Encoding '#' matters as well, since a bare one would end the data and begin the URL's
      // fragment.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Writes the little-endian byte-order mark and then each character followed by a zero byte, which
// is correct UTF-16 for ASCII input but not for other bytes.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  // The braces build a string of the two listed characters; with parentheses the first argument
  // would be taken as a repeat count.
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

// What ScreenSvgDocument says of a document: "" when it passes, else its reason.
std::string ScreenReason(const std::string& document) {
  const auto bytes = Bytes(document);
  try {
    ScreenSvgDocument(bytes.data(), bytes.size(), "f.svg");
  } catch (const EInvalidGraphic& e) {
    const std::string prefix = "SVG-Dokument \"f.svg\" wird nicht gezeichnet: ";
    // Cuts off the fixed beginning so that rows can list the bare reason. A message that begins
    // differently is returned whole, and the comparison then fails with the full text in view.
    return e.Message().rfind(prefix, 0) == 0 ? e.Message().substr(prefix.size()) : e.Message();
  }
  return "";
}

const std::string kImagesTooLarge = "eingebettete Bilder mit mehr als 16777216 Bildpunkten";
const std::string kTooManyFiltered = "mehr als 1000 Filterschritte";

}  // namespace

// The screen reads what the renderer reads: an attribute after its references are decoded
// and its white space made what the URL parser drops, a URL's scheme in any case, the
// data: URL's base64 marker in any case. Each spelling of a picture too large is refused
// as the plain one is.
TEST(SvgScreen, EmbeddedPicturesInEverySpelling) {
  const std::string png = Base64(PngHeader(20000, 20000));
  // The oversized picture one level down, inside an SVG document of its own. The paint server rows
  // embed this, so they are refused for the picture only if a url() in an attribute or style sheet
  // is followed and its document screened.
  const std::string inner = kSvgOpen + Image("data:image/png;base64," + png) + "</svg>";
  // In the entity row, q stands for a single quote within a single-quoted title. It belongs to the
  // value; replacing it before the attributes are split would end title early and swallow the href
  // behind it into another value.
  struct Row {
    const char* name;
    std::string document;
  } rows[] = {
      {"plain", kSvgOpen + Image("data:image/png;base64," + png) + "</svg>"},
      {"white space before", kSvgOpen + Image(" \n data:image/png;base64," + png) + "</svg>"},
      {"scheme in capitals", kSvgOpen + Image("DATA:image/png;base64," + png) + "</svg>"},
      {"character reference", kSvgOpen + Image("&#100;ata:image/png;base64," + png) + "</svg>"},
      {"hexadecimal reference", kSvgOpen + Image("&#x64;&#x61;ta:image/png;base64," + png) + "</svg>"},
      {"tab inside the scheme", kSvgOpen + Image("da&#9;ta:image/png;base64," + png) + "</svg>"},
      {"base64 marker in capitals", kSvgOpen + Image("data:image/png; BASE64," + png) + "</svg>"},
      {"base64 percent-encoded", kSvgOpen + Image("data:image/png;base64," + Percent(png, true)) + "</svg>"},
      {"entity holding a quote",
       "<!DOCTYPE svg [<!ENTITY q \"'\">]>" + kSvgOpen + "<image width='4' height='4' title='&q; x=' href='data:image/png;base64," +
           png + "'/></svg>"},
      {"attribute default of the DTD",
       "<!DOCTYPE svg [<!ATTLIST image href CDATA \"data:image/png;base64," + png + "\">]>" + kSvgOpen +
           "<image width=\"4\" height=\"4\"/></svg>"},
      {"paint server of an embedded document",
       kSvgOpen + "<rect width=\"4\" height=\"4\" fill=\"url('data:image/svg+xml;base64," + Base64(inner) + "#p')\"/></svg>"},
      {"paint server in a style sheet",
       kSvgOpen + "<style>rect { fill: url(data:image/svg+xml;base64," + Base64(inner) + ") }</style></svg>"},
  };
  for (const Row& row : rows) EXPECT_EQ(ScreenReason(row.document), kImagesTooLarge) << row.name;
}

// A filter is counted however it is set: url() with white space, quotes or escapes, a
// reference written with character references, filter functions, the style attribute and
// style sheets (in the document, in CDATA, imported or linked from data: URLs, inside
// @media), attribute defaults, and elements that an entity's replacement text makes.
TEST(SvgScreen, FiltersInEverySpelling) {
  // 40 drawings of one rectangle through a filter of 30 steps: 1200 steps.
  const auto blurred = [](const std::string& rect, const std::string& before = "", const std::string& prolog = "") {
    // Text in "before" lands inside the root ahead of the filter, which suits style sheets; text
    // in "prolog" lands ahead of the root, where a DOCTYPE or processing instruction must stand.
    // The rectangle needs the id r, or the 39 uses would have no target.
    return prolog + kSvgOpen + before + "<filter id=\"b\">" + Repeat("<feOffset dx=\"1\"/>", 30) + "</filter>" +
           rect + "<g>" + Repeat("<use xlink:href=\"#r\"/>", 39) + "</g></svg>";
  };
  // The fixed id, class and element name give the style sheet rows three different ways to select
  // the same rectangle.
  const auto rect = [](const std::string& attributes) {
    return "<rect id=\"r\" class=\"c\" width=\"5\" height=\"5\" " + attributes + "/>";
  };
  // Carries no filter of its own, so in rows built on it the steps can come only from a style
  // sheet or a default declared in the DTD.
  const std::string plain = rect("");
  const std::string sheet = "rect{filter:url(#b)}";
  // In CSS a hexadecimal escape takes in one space after it, so "u\72 l" reads as url and "\23 b"
  // as #b. The row with filter functions does without the filter element: thirty blur() calls on
  // 40 drawings again make 1200 steps.
  struct Row {
    const char* name;
    std::string document;
  } rows[] = {
      {"plain", blurred(rect("filter=\"url(#b)\""))},
      {"white space in url()", blurred(rect("filter=\"url( #b )\""))},
      {"quoted url()", blurred(rect("filter=\"url('#b')\""))},
      {"quoted with white space", blurred(rect("filter=\"url( &quot;#b&quot; )\""))},
      {"character reference", blurred(rect("filter=\"&#117;rl(#b)\""))},
      {"url in capitals", blurred(rect("filter=\"URL(#b)\""))},
      {"escape in the function name", blurred(rect("filter=\"u\\72 l(#b)\""))},
      {"escape in the URL", blurred(rect("filter=\"url(\\23 b)\""))},
      {"second of a list", blurred(rect("filter=\"url(#none) url(#b)\""))},
      {"filter functions", blurred(rect("filter=\"" + Repeat("blur(2px) ", 30) + "\""))},
      {"style attribute, escaped name", blurred(rect("style=\"fill:red; fil\\74 er: url(#b)\""))},
      {"style sheet by class", blurred(plain, "<style>.c { filter: url(#b) }</style>")},
      {"style sheet by id, after the element", blurred(plain + "<style>#r{filter:url(#b)}</style>")},
      {"style sheet for every element", blurred(plain, "<style>* { filter: url(#b) }</style>")},
      {"style sheet in CDATA", blurred(plain, "<style><![CDATA[" + sheet + "]]></style>")},
      {"style sheet split by a comment", blurred(plain, "<style>rect{fil<!-- - -->ter:url(#b)}</style>")},
      {"style sheet with references", blurred(plain, "<style>rect{filter:url(&#35;b)}</style>")},
      {"inside @media", blurred(plain, "<style>@media screen { " + sheet + " }</style>")},
      {"imported from a data: URL", blurred(plain, "<style>@import url(data:text/css," + Percent(sheet) + ");</style>")},
      {"imported, quoted", blurred(plain, "<style>@import \"data:text/css;base64," + Base64(sheet) + "\";</style>")},
      {"linked by xml-stylesheet",
       blurred(plain, "", "<?xml-stylesheet type=\"text/css\" href=\"data:text/css," + Percent(sheet) + "\"?>")},
      {"xml-stylesheet inside the DOCTYPE",
       blurred(plain, "", "<!DOCTYPE svg [<?xml-stylesheet type=\"text/css\" href=\"data:text/css," + Percent(sheet) + "\"?>]>")},
      {"attribute default of the DTD", blurred(plain, "", "<!DOCTYPE svg [<!ATTLIST rect filter CDATA \"url(#b)\">]>")},
      {"entity holding a quote", blurred(rect("title='&q; x=' filter='url(#b)'"), "", "<!DOCTYPE svg [<!ENTITY q \"'\">]>")},
      {"element made by a character reference in an entity",
       blurred("&r;", "", "<!DOCTYPE svg [<!ENTITY r \"&#60;rect id='r' filter='url(#b)'/>\">]>")},
  };
  for (const Row& row : rows) EXPECT_EQ(ScreenReason(row.document), kTooManyFiltered) << row.name;
  // The control for the table above: the same 40 drawings and the same written filter pass when
  // nothing applies it, so the refusals come from the filter being found on the rectangle.
  EXPECT_EQ(ScreenReason(blurred(plain)), "") << "no filter";
  // The class does not match the rectangle, and the rule that does match sets fill, not filter.
  // Counting every url() or every rule would refuse this document wrongly.
  EXPECT_EQ(ScreenReason(blurred(plain, "<style>.other{filter:url(#b)} rect{fill:url(#none)}</style>")), "")
      << "rules for other elements";
}

// Elements that an XInclude of a data: URL puts into the document are part of it: their
// use references reach its elements. A document the checks cannot read byte by byte as
// the parser reads it is refused.
TEST(SvgScreen, IncludedElementsAndEncodings) {
  std::string chain = kSvgOpen + "<defs><rect id=\"u0\" width=\"1\" height=\"1\"/>";
  // Every group gets its two uses from an included document, not from its own text. If the include
  // were ignored the groups would be empty and the total would stay at a few dozen elements; with
  // it the count doubles at each of the thirty levels.
  for (int i = 1; i <= 30; ++i) {
    const std::string below = "#u" + std::to_string(i - 1);
    const std::string uses = "<svg xmlns=\"http://www.w3.org/2000/svg\"><use href=\"" + below + "\"/><use href=\"" +
                             below + "\"/></svg>";
    // Percent encoding keeps the quotes and angle brackets of the included document from ending
    // the href attribute that carries it.
    chain += "<g id=\"u" + std::to_string(i) + "\"><xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"data:image/svg+xml," +
             Percent(uses) + "\"/></g>";
  }
  chain += "</defs><use href=\"#u30\"/></svg>";
  EXPECT_EQ(ScreenReason(chain), "use-Verweise ergeben mehr als 100000 Elemente");

  // The same doubling chain written out directly. Embedded as UTF-16 it must be refused for its
  // encoding, before the question of how many elements it makes.
  std::string uses = kSvgOpen + "<defs><rect id=\"u0\" width=\"1\" height=\"1\"/>";
  for (int i = 1; i <= 30; ++i)
    uses += "<g id=\"u" + std::to_string(i) + "\"><use href=\"#u" + std::to_string(i - 1) + "\"/><use href=\"#u" +
            std::to_string(i - 1) + "\"/></g>";
  uses += "</defs><use href=\"#u30\"/></svg>";
  // An empty reason means that the document must pass, matching what ScreenReason returns when
  // nothing is thrown.
  struct Row {
    const char* name;
    std::string document;
    std::string reason;
  } rows[] = {
      {"embedded UTF-16 document",
       kSvgOpen + Image("data:image/svg+xml;base64," + Base64(Utf16(uses))) + "</svg>",
       "Zeichenkodierung \"UTF-16\" wird nicht unterstützt"},
      // A trail byte of a two-byte character may be a backslash, which a byte-wise reading
      // of CSS takes for an escape.
      {"declared Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + kSvgOpen + "</svg>",
       "Zeichenkodierung \"Shift_JIS\" wird nicht unterstützt"},
      {"declared ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?>" + kSvgOpen + "</svg>", ""},
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>" + kSvgOpen + "</svg>", ""},
      {"font in a data: URL (not loaded)",
       kSvgOpen + "<style>@font-face { font-family: x; src: url(data:font/woff2;base64,d09GMgABAAAA) }</style></svg>", ""},
      {"included text", kSvgOpen + "<text><xi:include parse=\"text\" href=\"data:image/svg+xml,%3Csvg/%3E\"/></text></svg>", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(ScreenReason(row.document), row.reason) << row.name;
}

TEST(SvgScreen, CountsWhatUsesDraw) {
  // The two rectangles take the same filter by different routes, one by attribute and one by
  // style, and the two uses name the group by href and by xlink:href.
  const std::string doc = kSvgOpen +
                          "<filter id=\"f\"><feOffset/><feGaussianBlur/></filter>"
                          "<g id=\"g\"><rect filter=\"url(#f)\"/><rect style=\"fill:red;filter:url(#f)\"/></g>"
                          "<use href=\"#g\"/><use xlink:href=\"#g\"/></svg>";
  const auto bytes = Bytes(doc);
  const TSvgWork work = ScreenSvgDocument(bytes.data(), bytes.size(), "f.svg");
  // svg, filter (2 steps), g (2 rects), 2 uses: 9 written; each use draws g again: 3 more each.
  EXPECT_EQ(work.Instances, 9u + 2 * 3);
  // Two filtered rectangles of two steps, drawn three times.
  EXPECT_EQ(work.FilterSteps, 3u * 2 * 2);

  // A filter list counts each of its filters: two steps, a function, drop-shadow's five;
  // of a filter set twice, the larger counts.
  const std::string list = kSvgOpen +
                           "<style>#one { filter: blur(1px) }</style><filter id=\"f\"><feOffset/><feGaussianBlur/></filter>"
                           "<rect id=\"one\" style=\"filter: url(#f) sepia(1) drop-shadow(1px 1px 2px black)\"/></svg>";
  // The sheet's blur(1px) is one step and the style attribute's list is eight. The expected 8
  // shows that the two are not added, which would give 9.
  const auto listBytes = Bytes(list);
  EXPECT_EQ(ScreenSvgDocument(listBytes.data(), listBytes.size(), "f.svg").FilterSteps, 2u + 1 + 5);
}

TEST(SvgScreen, InflateStopsAtItsLimit) {
  // A long run of one character packs into a tiny part of its size, so the length of the input
  // says nothing about the output and the limit has to apply while inflating.
  const auto packed = Gzip(std::string(100000, ' '));
  std::vector<std::uint8_t> out;
  std::string reason;
  // The limit is inclusive: 100000 bytes fit into 100000, and with one byte less the same data is
  // refused.
  EXPECT_TRUE(InflateGzip(packed.data(), packed.size(), 100000, out, reason));
  EXPECT_EQ(out.size(), 100000u);
  EXPECT_FALSE(InflateGzip(packed.data(), packed.size(), 99999, out, reason));
  EXPECT_EQ(reason, "größer als 99999 Bytes");
  // Half of the data ends in the middle of the stream. The output limit would have sufficed, so
  // this must be reported as damage, not as size.
  EXPECT_FALSE(InflateGzip(packed.data(), packed.size() / 2, 100000, out, reason));
  EXPECT_EQ(reason, "gzip-Daten sind beschädigt");
}

namespace {

// MORVANE_CORPUS_DIR has to be defined by the build. The path also appears in the expected
// refusals, which quote the name the document was loaded from.
const std::string kUnits = std::string(MORVANE_CORPUS_DIR) + "/svg/units.svg";

// The descriptors a process has open, from /proc.
std::set<int> OpenDescriptors(pid_t pid) {
  std::set<int> fds;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  // A process that has ended or may not be inspected yields an empty set, which cannot equal the
  // expected descriptors, so the test fails visibly.
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') fds.insert(std::stoi(entry->d_name));
  ::closedir(dir);
  return fds;
}

// A process's address-space limit in bytes, from /proc ("unlimited": 0).
[[maybe_unused]] std::uint64_t AddressSpaceLimit(pid_t pid) {
  // The attribute on this function is there because its calls are compiled out under the address
  // sanitizer, which would otherwise bring an unused-function warning.
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.rfind("Max address space", 0) == 0) {
      // "Max address space" is 17 characters long. The first field after it is the soft limit, the
      // one in force; the hard limit and the unit that follow are not read.
      std::istringstream fields(line.substr(17));
      std::string soft;
      fields >> soft;
      return soft == "unlimited" ? 0 : std::stoull(soft);
    }
  return 0;
}

// Draws the full area and returns the complete message, prefix included, unlike ScreenReason. An
// empty result means that the drawing succeeded.
std::string RenderMessage(const TSvgDocument& document, std::int32_t width, std::int32_t height) {
  try {
    document.Render(width, height, TRect{0, 0, width, height}, true);
  } catch (const EInvalidGraphic& e) {
    return e.Message();
  }
  return "";
}

}  // namespace

// The renderer gets its socket and the null device, nothing else the program has open:
// not a file opened without close-on-exec, nor a pipe's end.
TEST(SvgRenderer, InheritsNoDescriptor) {
  // Opened without O_CLOEXEC, like the pipe below, and before the document is loaded: loading is
  // what starts the renderer, so descriptors opened later could not have been inherited.
  const int file = ::open(kUnits.c_str(), O_RDONLY);
  int pipe[2];
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pipe(pipe), 0);
  TSvgDocument document;
  document.LoadFromFile(kUnits);
  const pid_t renderer = document.RendererProcess();
  ASSERT_GT(renderer, 0);
  EXPECT_EQ(OpenDescriptors(renderer), (std::set<int>{0, 1, 2}));
  ::close(file);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

// A renderer ended from outside is named by the signal that ended it; only the
// processor-time signal means that drawing took too long.
TEST(SvgRenderer, ReportsHowItWasEnded) {
  const std::string refused = "SVG-Dokument \"" + kUnits + "\" wird nicht gezeichnet: ";
  struct Row {
    int signal;
    std::string message;
  } rows[] = {
      {SIGKILL, refused + "der Zeichner ist abgebrochen (Killed)"},  // as the out-of-memory killer ends it
      {SIGTERM, refused + "der Zeichner ist abgebrochen (Terminated)"},
      {SIGXCPU, refused + "Zeichnen braucht mehr als 5 Sekunden Rechenzeit"},
  };
  for (const Row& row : rows) {
    // A fresh document for each signal, because the signal ends the renderer that loading started.
    // It is sent before Render is called, so the drawing request meets a process that has already
    // been told to end.
    TSvgDocument document;
    document.LoadFromFile(kUnits);
    const pid_t renderer = document.RendererProcess();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(renderer, row.signal), 0);
    EXPECT_EQ(RenderMessage(document, 16, 16), row.message) << row.signal;
  }
}

// Each renderer's address space is granted from one budget for all renderers running at
// once: a renderer starts with what its document needs, and one that needs more for a large
// drawing is started again with more.
TEST(SvgRenderer, AddressSpaceComesFromOneBudget) {
  // The later sums are exact, so no renderer from an earlier document may still hold a share when
  // this begins.
  ASSERT_EQ(SvgRenderersAddressSpace(), 0u);
  {
    TSvgDocument document;
    document.LoadFromFile(kUnits);
    EXPECT_EQ(SvgRenderersAddressSpace(), kSvgRenderStartBytes);
#if !defined(__SANITIZE_ADDRESS__)  // (the address sanitizer's renderer sets no such limit)
    EXPECT_EQ(AddressSpaceLimit(document.RendererProcess()), kSvgRenderStartBytes);
#endif
    // Noted before the large drawing, to be compared afterwards: a different pid shows that the
    // renderer was replaced, not enlarged in place.
    const pid_t small = document.RendererProcess();
    const TRgbaImage image = document.Render(4096, 4096, TRect{0, 0, 4096, 4096}, true);
    EXPECT_EQ(image.At(2048, 2048), 0xFF0033CCu);
    EXPECT_NE(document.RendererProcess(), small);
    // Four shares and not five: the first renderer's share is no longer counted once its
    // replacement runs with four.
    EXPECT_EQ(SvgRenderersAddressSpace(), 4 * kSvgRenderStartBytes);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(AddressSpaceLimit(document.RendererProcess()), 4 * kSvgRenderStartBytes);
#endif
  }
  // The document went out of scope at the brace above, and its renderer's share must have been
  // returned by then.
  EXPECT_EQ(SvgRenderersAddressSpace(), 0u);
}

// With the budget taken, another document waits until a renderer ends; a document parsed
// from another one does not wait but draws through the other's renderer.
TEST(SvgRenderer, ABudgetTakenMakesTheNextOneWait) {
  // The number of starting shares in the budget. The comparison after the loop expects an exact
  // fill, so it holds only while the budget is a whole multiple of a share.
  const std::size_t fit = static_cast<std::size_t>(kSvgRenderBudgetBytes / kSvgRenderStartBytes);
  std::vector<std::unique_ptr<TSvgDocument>> held;
  for (std::size_t k = 0; k < fit; ++k) {
    held.push_back(std::make_unique<TSvgDocument>());
    held.back()->LoadFromFile(kUnits);
  }
  EXPECT_EQ(SvgRenderersAddressSpace(), kSvgRenderBudgetBytes);

  // Loaded while the budget is full. Had it needed a renderer of its own, this call would wait
  // here on the test's only thread and nothing would release a share.
  TSvgDocument copy;
  copy.LoadFromDocument(*held[0]);
  EXPECT_EQ(copy.RendererProcess(), held[0]->RendererProcess());
  EXPECT_EQ(copy.Render(48, 24, TRect{0, 0, 48, 24}, true).Pixels,
            held[0]->Render(48, 24, TRect{0, 0, 48, 24}, true).Pixels);

  // Atomic because the thread writes it while this one reads it. The thread holds references to it
  // and to the waiting document, so both must outlive the join.
  std::atomic<bool> loaded{false};
  TSvgDocument waiting;
  std::thread next([&] {
    waiting.LoadFromFile(kUnits);
    loaded = true;
  });
  // Gives the thread ample time to finish if it were not made to wait. The check after it must not
  // be one that leaves the test, since destroying an unjoined thread ends the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(SvgRenderersAddressSpace(), kSvgRenderBudgetBytes);
  // Gives up the last document, whose renderer nothing else uses; the first one's renderer also
  // serves the copy. The freed share lets the waiting load go on, and the join returns once it
  // has.
  held.pop_back();
  next.join();
  EXPECT_TRUE(loaded);
  // One share was returned and one taken, so the budget is full again.
  EXPECT_EQ(SvgRenderersAddressSpace(), kSvgRenderBudgetBytes);
}
