#include "SvgScreen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "Exceptions.h"

namespace morvane {

namespace {

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML name characters, taking every byte of a multi-byte UTF-8 character as one.
bool IsNameChar(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || c >= 0x80;
}

std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A cursor over the document's text.
struct TText {
  std::string_view S;
  std::size_t I = 0;

  bool AtEnd() const { return I >= S.size(); }
  bool StartsWith(std::string_view t) const { return S.compare(I, t.size(), t) == 0; }
  void SkipSpace() {
    while (I < S.size() && IsSpace(static_cast<std::uint8_t>(S[I]))) ++I;
  }
  // Moves past the next occurrence of end; false (at the end) when there is none.
  bool SkipPast(std::string_view end) {
    const std::size_t at = S.find(end, I);
    I = at == std::string_view::npos ? S.size() : at + end.size();
    return at != std::string_view::npos;
  }
  std::string_view Name() {
    const std::size_t start = I;
    while (I < S.size() && IsNameChar(static_cast<std::uint8_t>(S[I]))) ++I;
    return S.substr(start, I - start);
  }
  // At a '<' that opens no element (a comment, CDATA, a processing instruction or a
  // declaration), moves past it; false, not moving, at anything else.
  bool SkipNonElement() {
    if (StartsWith("<!--")) {
      I += 4;
      SkipPast("-->");
    } else if (StartsWith("<![CDATA[")) {
      SkipPast("]]>");
    } else if (StartsWith("<?")) {
      SkipPast("?>");
    } else if (StartsWith("<!")) {
      SkipDeclaration();
    } else {
      return false;
    }
    return true;
  }
  // Moves past a declaration's closing '>', passing over quoted text and, for a DOCTYPE,
  // its bracketed internal subset.
  bool SkipDeclaration() {
    char quote = 0;
    int brackets = 0;
    while (I < S.size()) {
      const char c = S[I++];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        return true;
      }
    }
    return false;
  }
};

bool RootIsSvg(std::string_view text) {
  TText t{text};
  if (t.StartsWith("\xEF\xBB\xBF")) t.I = 3;
  for (;;) {
    t.SkipSpace();
    if (t.AtEnd()) return false;
    if (t.SkipNonElement()) {
      if (t.AtEnd()) return false;  // not closed within the bytes looked at
    } else if (t.StartsWith("<")) {
      ++t.I;
      const std::string_view name = t.Name();
      if (t.AtEnd()) return false;
      const auto next = static_cast<std::uint8_t>(t.S[t.I]);
      return LocalName(name) == "svg" && (IsSpace(next) || next == '>' || next == '/');
    } else {
      return false;
    }
  }
}

std::string Number(std::uint64_t n) { return std::to_string(n); }

// Declared general entities, and the document with their references replaced, within
// bounds on the bytes written and on the references followed.
class TEntities {
public:
  TEntities(std::string_view text, const std::string& fileName) : FText(text), FFileName(fileName) {}

  // Reads the DOCTYPE's internal subset, if any; true when it declares general entities.
  bool Read() {
    TText t{FText};
    if (t.StartsWith("\xEF\xBB\xBF")) t.I = 3;
    for (;;) {
      t.SkipSpace();
      if (t.AtEnd()) return false;
      if (t.StartsWith("<!DOCTYPE")) {
        ReadDoctype(t);
        return !FDeclared.empty();
      }
      if (!t.SkipNonElement()) return false;
    }
  }

  // The text with every reference to a declared entity replaced by its expansion.
  std::string Expanded() {
    std::string out;
    TText t{FText};
    while (!t.AtEnd()) {
      const std::size_t amp = FText.find_first_of("&<", t.I);
      const std::size_t stop = amp == std::string_view::npos ? FText.size() : amp;
      Append(out, FText.substr(t.I, stop - t.I));
      t.I = stop;
      if (t.AtEnd()) break;
      const std::size_t start = t.I;
      // Comments, CDATA and declarations are copied as they are: no entity is expanded there.
      if (!t.SkipNonElement() && t.StartsWith("&")) {
        ++t.I;
        const std::string_view name = t.Name();
        if (!name.empty() && t.StartsWith(";") && FDeclared.count(name) != 0) {
          ++t.I;
          AppendEntity(out, name, 0);
          continue;
        }
      } else if (t.I == start) {
        ++t.I;  // the '<' of an element
      }
      Append(out, FText.substr(start, t.I - start));
    }
    return out;
  }

private:
  struct TEntity {
    std::string_view Value;
    bool Expanding = false;
  };

  std::string_view FText;
  const std::string& FFileName;
  std::unordered_map<std::string_view, TEntity> FDeclared;
  std::uint64_t FBytes = 0, FReferences = 0;

  void ReadDoctype(TText& t) {
    t.I += 9;
    // The internal subset starts at the first '[' outside quotes, if any.
    char quote = 0;
    while (!t.AtEnd()) {
      const char c = t.S[t.I];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return;
      } else if (c == '[') {
        break;
      }
      ++t.I;
    }
    if (t.AtEnd()) return;
    ++t.I;
    for (;;) {
      t.SkipSpace();
      if (t.AtEnd() || t.StartsWith("]")) return;
      if (t.StartsWith("<!--")) {
        t.I += 4;
        t.SkipPast("-->");
      } else if (t.StartsWith("<?")) {
        t.SkipPast("?>");
      } else if (t.StartsWith("%")) {
        RefuseSvg(FFileName, PlatformStrings::SSvgParameterEntity);
      } else if (t.StartsWith("<!ENTITY")) {
        t.I += 8;
        t.SkipSpace();
        if (t.StartsWith("%")) RefuseSvg(FFileName, PlatformStrings::SSvgParameterEntity);
        const std::string_view name = t.Name();
        t.SkipSpace();
        if (t.StartsWith("\"") || t.StartsWith("'")) {
          const char q = t.S[t.I++];
          const std::size_t end = t.S.find(q, t.I);
          if (end == std::string_view::npos) return;
          FDeclared.emplace(name, TEntity{t.S.substr(t.I, end - t.I)});  // the first declaration counts
          t.I = end + 1;
          t.SkipDeclaration();
        } else {
          // SYSTEM or PUBLIC: its text would be read from another file.
          RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgExternalEntity, {std::string(name)}));
        }
      } else if (t.StartsWith("<")) {
        t.SkipDeclaration();
      } else {
        ++t.I;
      }
    }
  }

  void Append(std::string& out, std::string_view part) {
    FBytes += part.size();
    if (FBytes > kMaxSvgDocumentBytes)
      RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgEntitiesTooLarge, {Number(kMaxSvgDocumentBytes)}));
    out.append(part);
  }

  void AppendEntity(std::string& out, std::string_view name, int depth) {
    TEntity& entity = FDeclared.at(name);
    if (entity.Expanding || depth > kMaxSvgDepth)
      RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgEntityRecursive, {std::string(name)}));
    if (++FReferences > kMaxSvgEntityReferences)
      RefuseSvg(FFileName,
             FormatMessage(PlatformStrings::SSvgTooManyEntityReferences, {Number(kMaxSvgEntityReferences)}));
    entity.Expanding = true;
    TText t{entity.Value};
    while (!t.AtEnd()) {
      const std::size_t amp = t.S.find('&', t.I);
      const std::size_t stop = amp == std::string_view::npos ? t.S.size() : amp;
      Append(out, t.S.substr(t.I, stop - t.I));
      t.I = stop;
      if (t.AtEnd()) break;
      const std::size_t start = t.I++;
      const std::string_view inner = t.Name();
      if (!inner.empty() && t.StartsWith(";") && FDeclared.count(inner) != 0) {
        ++t.I;
        AppendEntity(out, inner, depth + 1);
      } else {
        Append(out, t.S.substr(start, t.I - start));
      }
    }
    entity.Expanding = false;
  }
};

TSvgWork ScreenText(std::string_view text, const std::string& fileName, int nesting);

// The bytes of a data: URL's payload: base64, or percent-encoded text.
std::string DataUrlPayload(std::string_view url, std::string& mediaType) {
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return {};
  std::string_view head = url.substr(5, comma - 5);
  const bool base64 = head.size() >= 7 && head.substr(head.size() - 7) == ";base64";
  mediaType = std::string(head.substr(0, head.find(';')));
  const std::string_view data = url.substr(comma + 1);
  std::string out;
  if (base64) {
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : data) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+' || c == '-') v = 62;
      else if (c == '/' || c == '_') v = 63;
      else continue;  // padding, white space
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      if (++count == 4) {
        out.push_back(static_cast<char>(bits >> 16));
        out.push_back(static_cast<char>(bits >> 8));
        out.push_back(static_cast<char>(bits));
        bits = 0;
        count = 0;
      }
    }
    if (count >= 2) out.push_back(static_cast<char>(bits >> (6 * count - 8)));
    if (count == 3) out.push_back(static_cast<char>(bits >> 2));
    return out;
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (data[i] == '%' && i + 2 < data.size() && hex(data[i + 1]) >= 0 && hex(data[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(data[i + 1]) * 16 + hex(data[i + 2])));
      i += 2;
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

std::uint32_t Be32(const std::string& b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i + 2])) << 8 | static_cast<std::uint8_t>(b[i + 3]);
}
std::uint32_t Be16(const std::string& b, std::size_t i) { return Be32(b, i - 2) & 0xFFFF; }
std::uint32_t Le16(const std::string& b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i + 1])) << 8;
}

// The pixels of an embedded raster picture (PNG, JPEG, GIF or Windows bitmap), read from
// its header; 0 when the bytes are none of these.
std::uint64_t EmbeddedPixels(const std::string& b) {
  const auto starts = [&](std::string_view sig) { return b.size() >= sig.size() && b.compare(0, sig.size(), sig) == 0; };
  if (starts("\x89PNG\r\n\x1a\n") && b.size() >= 24) return std::uint64_t{Be32(b, 16)} * Be32(b, 20);
  if (starts("GIF8") && b.size() >= 10) return std::uint64_t{Le16(b, 6)} * Le16(b, 8);
  if (starts("BM") && b.size() >= 26) {
    const auto w = static_cast<std::int32_t>(Le16(b, 18) | Le16(b, 20) << 16);
    const auto h = static_cast<std::int32_t>(Le16(b, 22) | Le16(b, 24) << 16);
    return std::uint64_t{static_cast<std::uint32_t>(w < 0 ? -std::int64_t{w} : w)} *
           static_cast<std::uint32_t>(h < 0 ? -std::int64_t{h} : h);
  }
  if (starts("\xFF\xD8")) {
    // Segment by segment to the frame header, which holds the size.
    std::size_t i = 2;
    while (i + 9 < b.size()) {
      if (static_cast<std::uint8_t>(b[i]) != 0xFF) return 0;
      const auto marker = static_cast<std::uint8_t>(b[i + 1]);
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        const std::uint64_t pixels = std::uint64_t{Be16(b, i + 5)} * Be16(b, i + 7);
        return std::max<std::uint64_t>(pixels, 1);
      }
      i += 2 + Be16(b, i + 2);
    }
  }
  return 0;
}

// The elements of a document in document order, with what the use count needs.
struct TElement {
  std::uint32_t End = 0;     // one past the last element of its subtree
  std::int64_t Target = -1;  // a use element's referenced element
  bool Filtered = false;
  std::string_view FilterId;  // the filter it is drawn through, when named by url(#id)
  bool Use = false;
  std::string_view Href;
};

class TElementScan {
public:
  TElementScan(std::string_view text, const std::string& fileName, int nesting)
      : FText(text), FFileName(fileName), FNesting(nesting) {}

  TSvgWork Run() {
    Scan();
    Count();
    return FWork;
  }

private:
  std::string_view FText;
  const std::string& FFileName;
  int FNesting;  // SVG documents embedded as data: URLs around this one
  std::vector<TElement> FElements;
  TSvgWork FWork;
  std::uint64_t FImagePixels = 0;

  // An embedded picture is decoded whole by the renderer's image loader before it is
  // drawn: its size is read here and bounded. An SVG picture is checked as a document.
  void CheckDataUrl(std::string_view url) {
    std::string mediaType;
    const std::string payload = DataUrlPayload(url, mediaType);
    if (mediaType == "image/svg+xml" || LooksLikeSvg(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                     payload.size())) {
      if (FNesting >= kMaxSvgEmbeddedNesting)
        RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgTooDeep, {Number(kMaxSvgEmbeddedNesting)}));
      const TSvgWork inner = ScreenText(payload, FFileName, FNesting + 1);
      FWork.Instances += inner.Instances;
      FWork.FilterSteps += inner.FilterSteps;
      FWork.Elements += inner.Elements;
      FWork.ImagePixels += inner.ImagePixels;
      return;
    }
    const std::uint64_t pixels = EmbeddedPixels(payload);
    if (pixels == 0) RefuseSvg(FFileName, PlatformStrings::SSvgImageUnknown);
    FImagePixels += pixels;
    if (FImagePixels > kMaxSvgImagePixels)
      RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgImagesTooLarge, {Number(kMaxSvgImagePixels)}));
  }
  std::vector<std::uint32_t> FUses;  // indices of use elements, ascending
  std::unordered_map<std::string_view, std::uint32_t> FIds;
  // Elements and filtered elements that a use element of each target draws; -1 until
  // known, -2 while being counted (a reference cycle, which the renderer does not draw).
  std::vector<std::int64_t> FDraws, FFiltered;
  // Filter steps of the elements before each one (see FilterWeight).
  std::vector<std::uint64_t> FFilteredBefore;

  // What drawing an element through its filter costs, in whole-surface passes: one per
  // step of the filter (the elements inside it), at least one.
  std::uint64_t FilterWeight(const TElement& e) const {
    if (!e.Filtered) return 0;
    const auto found = FIds.find(e.FilterId);
    if (found == FIds.end()) return 1;
    const std::uint32_t f = found->second;
    return std::max<std::uint64_t>(FElements[f].End > f + 1 ? FElements[f].End - f - 1 : 0, 1);
  }

  void Scan() {
    TText t{FText};
    std::vector<std::uint32_t> open;
    while (!t.AtEnd()) {
      if (!t.SkipPast("<")) break;
      --t.I;
      if (t.SkipNonElement()) continue;
      if (t.StartsWith("</")) {
        t.SkipPast(">");
        if (!open.empty()) {
          FElements[open.back()].End = static_cast<std::uint32_t>(FElements.size());
          open.pop_back();
        }
      } else {
        ++t.I;
        const bool closed = StartTag(t);
        const auto index = static_cast<std::uint32_t>(FElements.size() - 1);
        if (closed) {
          FElements[index].End = index + 1;
        } else {
          open.push_back(index);
          if (open.size() > static_cast<std::size_t>(kMaxSvgDepth))
            RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgTooDeep, {Number(kMaxSvgDepth)}));
        }
      }
    }
    for (std::uint32_t index : open) FElements[index].End = static_cast<std::uint32_t>(FElements.size());
  }

  // Reads a start tag after its '<'; true when it closes itself.
  bool StartTag(TText& t) {
    if (FElements.size() >= kMaxSvgElements)
      RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgTooManyElements, {Number(kMaxSvgElements)}));
    TElement element;
    element.Use = LocalName(t.Name()) == "use";
    const auto index = static_cast<std::uint32_t>(FElements.size());
    for (;;) {
      t.SkipSpace();
      if (t.AtEnd()) break;
      if (t.StartsWith("/>")) {
        t.I += 2;
        FElements.push_back(element);
        return true;
      }
      if (t.StartsWith(">")) {
        ++t.I;
        break;
      }
      const std::string_view name = t.Name();
      if (name.empty()) {
        ++t.I;
        continue;
      }
      t.SkipSpace();
      if (!t.StartsWith("=")) continue;
      ++t.I;
      t.SkipSpace();
      if (!t.StartsWith("\"") && !t.StartsWith("'")) continue;
      const char q = t.S[t.I++];
      const std::size_t end = t.S.find(q, t.I);
      const std::string_view value = t.S.substr(t.I, (end == std::string_view::npos ? t.S.size() : end) - t.I);
      t.I = end == std::string_view::npos ? t.S.size() : end + 1;
      const std::string_view local = LocalName(name);
      if (index == 0) NoteRootSize(name, value);
      if (name == "id") FIds.emplace(value, index);
      else if (local == "href") {
        element.Href = value;
        if (value.substr(0, 5) == "data:") CheckDataUrl(value);
      }
      else if (name == "filter" || (name == "style" && value.find("filter") != std::string_view::npos)) {
        element.Filtered = element.Filtered || value.find("url") != std::string_view::npos;
        const std::size_t hash = value.find("url(#");
        if (hash != std::string_view::npos) {
          const std::size_t close = value.find(')', hash);
          if (close != std::string_view::npos) element.FilterId = value.substr(hash + 5, close - hash - 5);
        }
      }
    }
    FElements.push_back(element);
    return false;
  }

  void Count() {
    const std::size_t n = FElements.size();
    FFilteredBefore.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
      FFilteredBefore[k + 1] = FFilteredBefore[k] + FilterWeight(FElements[k]);
      TElement& e = FElements[k];
      if (!e.Use || e.Href.size() < 2 || e.Href[0] != '#') continue;
      const auto found = FIds.find(e.Href.substr(1));
      if (found == FIds.end()) continue;
      e.Target = found->second;
      FUses.push_back(static_cast<std::uint32_t>(k));
    }
    FDraws.assign(n, -1);
    FFiltered.assign(n, -1);
    std::uint64_t draws = n, filtered = FFilteredBefore[n];
    for (std::uint32_t u : FUses) {
      const auto t = static_cast<std::uint32_t>(FElements[u].Target);
      TargetDraws(t, 0);
      draws = Capped(draws + static_cast<std::uint64_t>(std::max<std::int64_t>(FDraws[t], 0)));
      filtered = Capped(filtered + static_cast<std::uint64_t>(std::max<std::int64_t>(FFiltered[t], 0)));
    }
    if (draws > kMaxSvgInstances)
      RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgTooManyInstances, {Number(kMaxSvgInstances)}));
    if (filtered > kMaxSvgFilterSteps)
      RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgTooManyFiltered, {Number(kMaxSvgFilterSteps)}));
    FWork.Instances = draws;
    FWork.FilterSteps = filtered;
    FWork.Elements += n;
    FWork.ImagePixels += FImagePixels;
    FWork.SizeGiven = FRootViewBox || (FRootWidth && FRootHeight);
  }

  // A size on the root element, whether the renderer takes it or not: a viewBox, or a
  // width and a height (a percentage gives none).
  bool FRootViewBox = false, FRootWidth = false, FRootHeight = false;
  void NoteRootSize(std::string_view name, std::string_view value) {
    const bool given = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
    const bool absolute = given && value.find('%') == std::string_view::npos;
    if (name == "viewBox") FRootViewBox = given;
    else if (name == "width") FRootWidth = absolute;
    else if (name == "height") FRootHeight = absolute;
  }

  // Sums stop just above the larger bound, so that no chain of references overflows.
  static std::uint64_t Capped(std::uint64_t v) { return std::min<std::uint64_t>(v, std::max(kMaxSvgInstances, kMaxSvgFilterSteps) + 1); }

  // What a use element of target t draws: the target's subtree, and again what every use
  // element inside that subtree draws. Kept per target, as many use elements may share one.
  void TargetDraws(std::uint32_t t, int depth) {
    if (FDraws[t] >= 0 || FDraws[t] == -2) return;
    if (depth > kMaxSvgDepth) RefuseSvg(FFileName, FormatMessage(PlatformStrings::SSvgTooDeep, {Number(kMaxSvgDepth)}));
    FDraws[t] = -2;
    const std::uint32_t end = std::max(FElements[t].End, t + 1);
    std::uint64_t draws = end - t, filtered = FFilteredBefore[end] - FFilteredBefore[t];
    for (auto it = std::lower_bound(FUses.begin(), FUses.end(), t); it != FUses.end() && *it < end; ++it) {
      const auto inner = static_cast<std::uint32_t>(FElements[*it].Target);
      TargetDraws(inner, depth + 1);
      draws = Capped(draws + static_cast<std::uint64_t>(std::max<std::int64_t>(FDraws[inner], 0)));
      filtered = Capped(filtered + static_cast<std::uint64_t>(std::max<std::int64_t>(FFiltered[inner], 0)));
    }
    FDraws[t] = static_cast<std::int64_t>(draws);
    FFiltered[t] = static_cast<std::int64_t>(filtered);
  }
};

}  // namespace

void RefuseSvg(const std::string& fileName, const std::string& reason) {
  throw EInvalidGraphic(FormatMessage(PlatformStrings::SSvgRefused, {fileName, reason}));
}

bool IsGzipData(const std::uint8_t* bytes, std::size_t size) {
  return size >= 3 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 0x08;
}

bool InflateGzip(const std::uint8_t* bytes, std::size_t size, std::size_t limit, std::vector<std::uint8_t>& out,
                 std::string& reason) {
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    reason = "zlib";
    return false;
  }
  struct TEnd {
    z_stream* Z;
    ~TEnd() { inflateEnd(Z); }
  } end{&z};
  z.next_in = const_cast<Bytef*>(bytes);
  std::size_t inLeft = size;
  std::uint8_t chunk[16384];
  for (;;) {
    const auto in = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
    z.avail_in = in;
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    inLeft -= in - z.avail_in;
    const std::size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > limit) {
      reason = FormatMessage(PlatformStrings::SSvgTooLarge, {Number(limit)});
      return false;
    }
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && inLeft == 0) break;  // the data ends early
    if (produced == 0 && inLeft == 0) break;
  }
  reason = "gzip-Daten sind beschädigt";
  return false;
}

bool LooksLikeSvg(const std::uint8_t* bytes, std::size_t size) {
  if (IsGzipData(bytes, size)) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    std::vector<std::uint8_t> head(kSvgSniffBytes);
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    z.next_out = head.data();
    z.avail_out = static_cast<uInt>(head.size());
    inflate(&z, Z_SYNC_FLUSH);
    const std::size_t produced = head.size() - z.avail_out;
    inflateEnd(&z);
    return RootIsSvg(std::string_view(reinterpret_cast<const char*>(head.data()), produced));
  }
  return RootIsSvg(std::string_view(reinterpret_cast<const char*>(bytes), std::min(size, kSvgSniffBytes)));
}

TSvgWork ScreenSvgDocument(const std::uint8_t* bytes, std::size_t size, const std::string& fileName) {
  return ScreenText(std::string_view(reinterpret_cast<const char*>(bytes), size), fileName, 0);
}

namespace {

TSvgWork ScreenText(std::string_view text, const std::string& fileName, int nesting) {
  if (text.size() > kMaxSvgDocumentBytes)
    RefuseSvg(fileName, FormatMessage(PlatformStrings::SSvgTooLarge, {Number(kMaxSvgDocumentBytes)}));
  TEntities entities(text, fileName);
  if (entities.Read()) {
    const std::string expanded = entities.Expanded();
    return TElementScan(expanded, fileName, nesting).Run();
  }
  return TElementScan(text, fileName, nesting).Run();
}

}  // namespace

}  // namespace morvane
