#include "SvgScreen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Exceptions.h"
#include "VectorStrings.h"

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
  // One name="value" (or 'value') of a tag or processing instruction, the value as written;
  // false, having moved past what is no attribute, where there is none here. A value
  // without its closing quote runs to the end.
  bool Attribute(std::string_view& name, std::string_view& raw) {
    name = Name();
    if (name.empty()) {
      ++I;
      return false;
    }
    SkipSpace();
    if (!StartsWith("=")) return false;
    ++I;
    SkipSpace();
    if (!StartsWith("\"") && !StartsWith("'")) return false;
    const char q = S[I++];
    const std::size_t end = std::min(S.find(q, I), S.size());
    raw = S.substr(I, end - I);
    I = std::min(end + 1, S.size());
    return true;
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// At s[i] == '&': a character reference (&#100; or &#x64;) decoded into out, i moved past
// it; false, nothing moved, for anything else.
bool DecodeCharacterReference(std::string_view s, std::size_t& i, std::string& out) {
  if (s.compare(i, 2, "&#") != 0) return false;
  std::size_t j = i + 2;
  const bool hex = j < s.size() && s[j] == 'x';
  if (hex) ++j;
  std::uint32_t v = 0;
  const std::size_t first = j;
  for (; j < s.size() && s[j] != ';'; ++j) {
    const int d = hex ? HexDigit(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (v > 0x10FFFF) return false;
  }
  if (j >= s.size() || j == first || v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return false;
  AppendUtf8(out, v);
  i = j + 1;
  return true;
}

// At s[i] == '&': a character reference or one of XML's five predefined entities.
bool DecodeReference(std::string_view s, std::size_t& i, std::string& out) {
  if (DecodeCharacterReference(s, i, out)) return true;
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, c] : kPredefined)
    if (s.compare(i, name.size(), name) == 0) {
      out += c;
      i += name.size();
      return true;
    }
  return false;
}

// Text as the XML parser hands it on: references decoded; in an attribute value, each
// white-space character written as such made a space (a tab written &#9; stays a tab).
std::string DecodedText(std::string_view raw, bool attribute) {
  if (raw.find('&') == std::string_view::npos && (!attribute || raw.find_first_of("\t\r\n") == std::string_view::npos))
    return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&' && DecodeReference(raw, i, out)) continue;
    out += attribute && (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    ++i;
  }
  return out;
}

std::string AttributeValue(std::string_view raw) { return DecodedText(raw, true); }

// A value written back into a start tag, so that reading it again gives the same value.
void AppendEscaped(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// The encodings in which every byte below 0x80 is the ASCII character, whatever precedes
// it: markup, quotes and CSS escapes read byte by byte are what the parser reads. In
// others a byte of a character may be a quote or a backslash (Shift_JIS, Big5), or the
// markup is not ASCII at all (UTF-16, EBCDIC).
bool AsciiCompatibleEncoding(std::string_view name) {
  const std::string n = Lower(name);
  static constexpr std::string_view kNames[] = {"utf-8", "utf8", "us-ascii", "ascii", "latin1", "iso-latin-1",
                                                "koi8-r", "koi8-u", "euc-jp", "euc-kr", "gb2312"};
  for (const std::string_view known : kNames)
    if (n == known) return true;
  for (const std::string_view family : {"iso-8859-", "iso8859-", "iso_8859-", "windows-125", "cp125"}) {
    if (n.size() <= family.size() || n.size() > family.size() + 2 || n.compare(0, family.size(), family) != 0)
      continue;
    if (std::all_of(n.begin() + static_cast<std::ptrdiff_t>(family.size()), n.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

// Refuses a document that the checks here cannot read as the parser reads it: one in
// UTF-16 or UTF-32 (a byte-order mark, or NUL bytes among the first four), EBCDIC, or an
// XML declaration naming an encoding that is not ASCII-compatible.
void CheckEncoding(std::string_view text, const std::string& fileName) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x100u; };
  std::string found;
  if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE)) found = "UTF-16";
  else if (text.substr(0, 4).find('\0') != std::string_view::npos) found = "UTF-16";
  else if (byte(0) == 0x4C && byte(1) == 0x6F && byte(2) == 0xA7 && byte(3) == 0x94) found = "EBCDIC";
  if (!found.empty())
    RefuseSvg(fileName, FormatMessage(VectorStrings::SSvgEncodingUnsupported, {found}));
  std::string_view head = text.substr(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);
  if (head.compare(0, 5, "<?xml") != 0 || head.size() < 6 || !IsSpace(static_cast<std::uint8_t>(head[5]))) return;
  head = head.substr(0, head.find("?>"));
  const std::size_t at = head.find("encoding");
  if (at == std::string_view::npos) return;
  TText t{head, at + 8};
  t.SkipSpace();
  if (!t.StartsWith("=")) return;
  ++t.I;
  t.SkipSpace();
  if (!t.StartsWith("\"") && !t.StartsWith("'")) return;
  const char q = t.S[t.I++];
  const std::size_t end = head.find(q, t.I);
  const std::string_view name = head.substr(t.I, (end == std::string_view::npos ? head.size() : end) - t.I);
  if (!AsciiCompatibleEncoding(name))
    RefuseSvg(fileName, FormatMessage(VectorStrings::SSvgEncodingUnsupported, {std::string(name.substr(0, 64))}));
}

// Declared general entities and attribute defaults, and the document as the XML parser
// reads it: every reference to a declared entity expanded, every defaulted attribute
// written out, within bounds on the bytes written and on the references followed. In
// content an entity's replacement text is read again as markup; inside an attribute value
// the value is resolved whole and written back escaped, so that a quote or a character
// reference in an entity ends or changes nothing that the parser keeps.
class TEntities {
public:
  TEntities(std::string_view text, const std::string& fileName) : FText(text), FFileName(fileName) {}

  // Reads the DOCTYPE's internal subset, if any; true when it declares general entities
  // or attribute defaults.
  bool Read() {
    TText t{FText};
    if (t.StartsWith("\xEF\xBB\xBF")) t.I = 3;
    for (;;) {
      t.SkipSpace();
      if (t.AtEnd()) return false;
      if (t.StartsWith("<!DOCTYPE")) {
        ReadDoctype(t);
        return !FDeclared.empty() || !FAttributes.empty();
      }
      if (!t.SkipNonElement()) return false;
    }
  }

  std::string Expanded() {
    std::string out;
    Content(out, FText, 0);
    return out;
  }

private:
  struct TEntity {
    std::string Value;  // the replacement text: character references already decoded
    bool Expanding = false;
  };
  // An attribute declared for an element: its type and default value.
  struct TAttribute {
    std::string_view Name;
    bool Cdata = true;  // any other type has its value's spaces collapsed
    bool HasDefault = false;
    std::string_view Default;
  };

  std::string_view FText;
  const std::string& FFileName;
  std::unordered_map<std::string_view, TEntity> FDeclared;
  struct TAttributes {
    std::vector<TAttribute> List;
    std::unordered_map<std::string_view, std::size_t> Index;
    std::vector<std::size_t> Defaulted;  // those with a default value: only these are gone through per tag
  };
  std::unordered_map<std::string_view, TAttributes> FAttributes;  // by element name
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
        RefuseSvg(FFileName, VectorStrings::SSvgParameterEntity);
      } else if (t.StartsWith("<!ENTITY")) {
        t.I += 8;
        t.SkipSpace();
        if (t.StartsWith("%")) RefuseSvg(FFileName, VectorStrings::SSvgParameterEntity);
        const std::string_view name = t.Name();
        t.SkipSpace();
        if (t.StartsWith("\"") || t.StartsWith("'")) {
          const char q = t.S[t.I++];
          const std::size_t end = t.S.find(q, t.I);
          if (end == std::string_view::npos) return;
          // The first declaration counts.
          FDeclared.emplace(name, TEntity{ReplacementText(t.S.substr(t.I, end - t.I))});
          t.I = end + 1;
          t.SkipDeclaration();
        } else {
          // SYSTEM or PUBLIC: its text would be read from another file.
          RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgExternalEntity, {std::string(name)}));
        }
      } else if (t.StartsWith("<!ATTLIST")) {
        ReadAttributeList(t);
      } else if (t.StartsWith("<")) {
        t.SkipDeclaration();
      } else {
        ++t.I;
      }
    }
  }

  // An entity's literal value with its character references replaced, as the parser
  // replaces them when it reads the declaration (references to entities stay).
  std::string ReplacementText(std::string_view literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size();) {
      if (literal[i] == '&' && DecodeCharacterReference(literal, i, out)) continue;
      out += literal[i++];
    }
    return out;
  }

  // <!ATTLIST element (name type default)*>: the attributes' types and default values.
  void ReadAttributeList(TText& t) {
    t.I += 9;
    t.SkipSpace();
    const std::string_view element = t.Name();
    for (;;) {
      t.SkipSpace();
      if (t.AtEnd()) return;
      if (t.StartsWith(">")) {
        ++t.I;
        return;
      }
      TAttribute attribute;
      attribute.Name = t.Name();
      if (attribute.Name.empty() || element.empty()) {
        t.SkipDeclaration();
        return;
      }
      t.SkipSpace();
      if (t.StartsWith("(")) {
        attribute.Cdata = false;
        t.SkipPast(")");
      } else {
        const std::string_view type = t.Name();
        attribute.Cdata = type == "CDATA";
        t.SkipSpace();
        if (type == "NOTATION" && t.StartsWith("(")) t.SkipPast(")");
      }
      t.SkipSpace();
      if (t.StartsWith("#")) {
        ++t.I;
        const std::string_view keyword = t.Name();
        t.SkipSpace();
        if (keyword != "FIXED") {
          Declare(element, attribute);
          continue;
        }
      }
      if (!t.StartsWith("\"") && !t.StartsWith("'")) {
        t.SkipDeclaration();
        return;
      }
      const char q = t.S[t.I++];
      const std::size_t end = t.S.find(q, t.I);
      if (end == std::string_view::npos) return;
      attribute.HasDefault = true;
      attribute.Default = t.S.substr(t.I, end - t.I);
      t.I = end + 1;
      Declare(element, attribute);
    }
  }

  void Declare(std::string_view element, const TAttribute& attribute) {
    TAttributes& attributes = FAttributes[element];
    if (!attributes.Index.emplace(attribute.Name, attributes.List.size()).second) return;  // the first one counts
    if (attribute.HasDefault) attributes.Defaulted.push_back(attributes.List.size());
    attributes.List.push_back(attribute);
  }

  const TAttribute* Declared(std::string_view element, std::string_view name) const {
    const auto found = FAttributes.find(element);
    if (found == FAttributes.end()) return nullptr;
    const auto at = found->second.Index.find(name);
    return at == found->second.Index.end() ? nullptr : &found->second.List[at->second];
  }

  void Append(std::string& out, std::string_view part) {
    FBytes += part.size();
    if (FBytes > kMaxSvgDocumentBytes)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgEntitiesTooLarge, {Number(kMaxSvgDocumentBytes)}));
    out.append(part);
  }

  // The declared entity a reference at t (after its '&') names, if any; t moves past it.
  TEntity* Reference(TText& t, int depth) {
    const std::size_t start = t.I;
    const std::string_view name = t.Name();
    const auto found = name.empty() || !t.StartsWith(";") ? FDeclared.end() : FDeclared.find(name);
    if (found == FDeclared.end()) {
      t.I = start;
      return nullptr;
    }
    ++t.I;
    TEntity& entity = found->second;
    if (entity.Expanding || depth > kMaxSvgDepth)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgEntityRecursive, {std::string(name)}));
    if (++FReferences > kMaxSvgEntityReferences)
      RefuseSvg(FFileName,
                FormatMessage(VectorStrings::SSvgTooManyEntityReferences, {Number(kMaxSvgEntityReferences)}));
    return &entity;
  }

  // Text in content: the document, or the replacement text of an entity met there.
  void Content(std::string& out, std::string_view text, int depth) {
    TText t{text};
    while (!t.AtEnd()) {
      const std::size_t stop = std::min(text.find_first_of("&<", t.I), text.size());
      Append(out, text.substr(t.I, stop - t.I));
      t.I = stop;
      if (t.AtEnd()) break;
      const std::size_t start = t.I;
      if (t.StartsWith("&")) {
        ++t.I;
        if (TEntity* entity = Reference(t, depth)) {
          entity->Expanding = true;
          Content(out, entity->Value, depth + 1);
          entity->Expanding = false;
          continue;
        }
      } else if (!t.SkipNonElement()) {
        // Comments, CDATA and declarations are copied as they are: no entity is expanded there.
        ++t.I;
        if (t.StartsWith("/")) {
          ++t.I;
        } else {
          const std::string_view name = t.Name();
          Append(out, text.substr(start, t.I - start));
          if (!name.empty()) StartTag(out, t, name, depth);
          continue;
        }
      }
      Append(out, text.substr(start, t.I - start));
    }
  }

  // The rest of a start tag after its name: each attribute value resolved and written back
  // escaped, the declared defaults of attributes not given written before its end.
  void StartTag(std::string& out, TText& t, std::string_view element, int depth) {
    std::vector<std::string_view> given;
    for (;;) {
      const std::size_t start = t.I;
      while (!t.AtEnd() && t.S[t.I] != '"' && t.S[t.I] != '\'' && t.S[t.I] != '>' && !t.StartsWith("/>") &&
             !IsNameChar(static_cast<std::uint8_t>(t.S[t.I])))
        ++t.I;
      Append(out, t.S.substr(start, t.I - start));
      if (t.AtEnd()) return;
      if (t.StartsWith(">") || t.StartsWith("/>")) {
        Defaults(out, element, given, depth);
        return;
      }
      if (IsNameChar(static_cast<std::uint8_t>(t.S[t.I]))) {
        const std::string_view name = t.Name();
        Append(out, name);
        given.push_back(name);
        continue;
      }
      const char q = t.S[t.I];
      const std::size_t end = t.S.find(q, t.I + 1);
      if (end == std::string_view::npos) {
        Append(out, t.S.substr(t.I));
        t.I = t.S.size();
        return;
      }
      std::string value;
      AttributeText(value, t.S.substr(t.I + 1, end - t.I - 1), depth);
      const TAttribute* declared = given.empty() ? nullptr : Declared(element, given.back());
      WriteValue(out, q, value, declared != nullptr && !declared->Cdata);
      t.I = end + 1;
    }
  }

  void Defaults(std::string& out, std::string_view element, std::vector<std::string_view>& given, int depth) {
    const auto found = FAttributes.find(element);
    if (found == FAttributes.end()) return;
    std::sort(given.begin(), given.end());
    for (const std::size_t k : found->second.Defaulted) {
      const TAttribute& a = found->second.List[k];
      if (std::binary_search(given.begin(), given.end(), a.Name)) continue;
      std::string value;
      AttributeText(value, a.Default, depth);
      Append(out, " ");
      Append(out, a.Name);
      Append(out, "=");
      WriteValue(out, '"', value, !a.Cdata);
    }
  }

  // A value of a type other than CDATA has leading and trailing spaces dropped and runs of
  // spaces made one.
  void WriteValue(std::string& out, char quote, std::string value, bool collapse) {
    if (collapse) {
      std::string collapsed;
      for (const char c : value)
        if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) collapsed += c;
      if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
      value = std::move(collapsed);
    }
    std::string escaped(1, quote);
    AppendEscaped(escaped, value);
    escaped += quote;
    Append(out, escaped);
  }

  // An attribute value's text (as written, or an entity's replacement text met in one):
  // references resolved, each white-space character a space.
  void AttributeText(std::string& value, std::string_view text, int depth) {
    TText t{text};
    while (!t.AtEnd()) {
      const std::size_t stop = std::min(text.find_first_of("&\t\r\n", t.I), text.size());
      value.append(text.substr(t.I, stop - t.I));
      if (FBytes + value.size() > kMaxSvgDocumentBytes)
        RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgEntitiesTooLarge, {Number(kMaxSvgDocumentBytes)}));
      t.I = stop;
      if (t.AtEnd()) break;
      if (!t.StartsWith("&")) {
        value += ' ';
        ++t.I;
        continue;
      }
      if (DecodeReference(text, t.I, value)) continue;
      ++t.I;
      if (TEntity* entity = Reference(t, depth)) {
        entity->Expanding = true;
        AttributeText(value, entity->Value, depth + 1);
        entity->Expanding = false;
      } else {
        value += '&';
      }
    }
  }
};

TSvgWork ScreenText(std::string_view text, const std::string& fileName, int nesting);

// A URL as the renderer's URL parser reads it: C0 controls and spaces dropped at both
// ends, tabs and line breaks dropped anywhere.
std::string UrlText(std::string_view url) {
  while (!url.empty() && static_cast<std::uint8_t>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<std::uint8_t>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  for (const char c : url)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Whether a URL (as UrlText gives it) is a data: URL; its scheme is read without regard to case.
bool IsDataUrl(std::string_view url) { return StartsWithIgnoringCase(url, "data:"); }

// The bytes of a data: URL's payload (as UrlText gives the URL): percent-decoded, then
// base64-decoded when the media type part ends in ";base64" (any case, spaces before it).
// The fragment after '#' is none of it.
std::string DataUrlPayload(std::string_view url, std::string& mediaType) {
  url = url.substr(0, url.find('#'));
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return {};
  std::string head = Lower(url.substr(5, comma - 5));
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.pop_back();
  bool base64 = false;
  if (head.size() >= 6 && head.compare(head.size() - 6, 6, "base64") == 0) {
    std::size_t at = head.size() - 6;
    while (at > 0 && head[at - 1] == ' ') --at;
    if (at > 0 && head[at - 1] == ';') {
      base64 = true;
      head.resize(at - 1);
    }
  }
  mediaType = head.substr(0, head.find(';'));
  while (!mediaType.empty() && mediaType.front() == ' ') mediaType.erase(0, 1);
  while (!mediaType.empty() && mediaType.back() == ' ') mediaType.pop_back();
  const std::string_view data = url.substr(comma + 1);
  std::string decoded;
  decoded.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '%' && i + 2 < data.size() && HexDigit(data[i + 1]) >= 0 && HexDigit(data[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexDigit(data[i + 1]) * 16 + HexDigit(data[i + 2])));
      i += 2;
    } else {
      decoded.push_back(data[i]);
    }
  }
  if (!base64) return decoded;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : decoded) {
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

// CSS, as far as the checks need it: the tokens of CSS Syntax Level 3 (escapes decoded,
// comments dropped, url() in all its spellings one token), read one at a time.
enum TCssKind : std::uint8_t {
  ctEnd, ctIdent, ctFunction, ctAtKeyword, ctHash, ctString, ctUrl, ctDelim, ctNumber, ctSpace,
  ctColon, ctSemicolon, ctComma, ctOpen, ctClose, ctMarkup,  // ctMarkup: <!-- or -->
};

struct TCssToken {
  TCssKind Kind = ctEnd;
  std::string Text;  // a name, string or URL, decoded; the character of a delimiter or bracket
};

class TCssTokens {
public:
  explicit TCssTokens(std::string_view s) : FS(s) {}

  TCssToken Next() {
    TCssToken token;
    for (;;) {
      if (FI >= FS.size()) return token;
      if (FS.compare(FI, 2, "/*") != 0) break;
      const std::size_t end = FS.find("*/", FI + 2);
      FI = end == std::string_view::npos ? FS.size() : end + 2;
    }
    const char c = FS[FI];
    if (IsCssSpace(c)) {
      while (FI < FS.size() && IsCssSpace(FS[FI])) ++FI;
      token.Kind = ctSpace;
    } else if (c == '"' || c == '\'') {
      ++FI;
      token.Kind = ctString;
      token.Text = String(c);
    } else if (c == '#' && FI + 1 < FS.size() && (IsNameCode(FS[FI + 1]) || ValidEscape(FI + 1))) {
      ++FI;
      token.Kind = ctHash;
      token.Text = Name();
    } else if (c == '(' || c == '[' || c == '{' || c == ')' || c == ']' || c == '}') {
      ++FI;
      token.Kind = c == '(' || c == '[' || c == '{' ? ctOpen : ctClose;
      token.Text = std::string(1, c);
    } else if (c == ',' || c == ':' || c == ';') {
      ++FI;
      token.Kind = c == ',' ? ctComma : c == ':' ? ctColon : ctSemicolon;
    } else if (StartsNumber(FI)) {
      Number();
      token.Kind = ctNumber;
    } else if (FS.compare(FI, 4, "<!--") == 0 || FS.compare(FI, 3, "-->") == 0) {
      FI += FS[FI] == '<' ? 4 : 3;
      token.Kind = ctMarkup;
    } else if (c == '@' && StartsIdent(FI + 1)) {
      ++FI;
      token.Kind = ctAtKeyword;
      token.Text = Name();
    } else if (StartsIdent(FI)) {
      IdentLike(token);
    } else {
      ++FI;
      token.Kind = ctDelim;
      token.Text = std::string(1, c);
    }
    return token;
  }

private:
  std::string_view FS;
  std::size_t FI = 0;

  static bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
  static bool IsNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
  // (A NUL byte is read as U+FFFD, a character of names.)
  static bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '\0' ||
           static_cast<std::uint8_t>(c) >= 0x80;
  }
  static bool IsNameCode(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  bool At(std::size_t i, char c) const { return i < FS.size() && FS[i] == c; }
  bool DigitAt(std::size_t i) const { return i < FS.size() && IsDigit(FS[i]); }
  bool ValidEscape(std::size_t i) const { return At(i, '\\') && !(i + 1 < FS.size() && IsNewline(FS[i + 1])); }
  bool StartsIdent(std::size_t i) const {
    if (i >= FS.size()) return false;
    if (FS[i] == '-')
      return i + 1 < FS.size() && (IsNameStart(FS[i + 1]) || FS[i + 1] == '-' || ValidEscape(i + 1));
    return IsNameStart(FS[i]) || ValidEscape(i);
  }
  bool StartsNumber(std::size_t i) const {
    if (i < FS.size() && (FS[i] == '+' || FS[i] == '-')) ++i;
    return DigitAt(i) || (At(i, '.') && DigitAt(i + 1));
  }

  // After a backslash: up to six hex digits and one white-space character, or the next
  // character itself.
  void Escape(std::string& out) {
    if (FI >= FS.size()) {
      AppendUtf8(out, 0xFFFD);
      return;
    }
    if (HexDigit(FS[FI]) < 0) {
      out += FS[FI++];
      return;
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 6 && FI < FS.size() && HexDigit(FS[FI]) >= 0; ++k)
      v = v * 16 + static_cast<std::uint32_t>(HexDigit(FS[FI++]));
    if (FI < FS.size() && IsCssSpace(FS[FI])) FI += FS.compare(FI, 2, "\r\n") == 0 ? 2 : 1;
    AppendUtf8(out, v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
  }

  std::string Name() {
    std::string out;
    for (;;) {
      if (FI < FS.size() && FS[FI] == '\0') {
        AppendUtf8(out, 0xFFFD);
        ++FI;
      } else if (FI < FS.size() && IsNameCode(FS[FI])) {
        out += FS[FI++];
      } else if (ValidEscape(FI)) {
        ++FI;
        Escape(out);
      } else {
        return out;
      }
    }
  }

  void Number() {
    if (FS[FI] == '+' || FS[FI] == '-') ++FI;
    while (DigitAt(FI)) ++FI;
    if (At(FI, '.') && DigitAt(FI + 1)) {
      ++FI;
      while (DigitAt(FI)) ++FI;
    }
    const bool sign = At(FI + 1, '+') || At(FI + 1, '-');
    if ((At(FI, 'e') || At(FI, 'E')) && (DigitAt(FI + 1) || (sign && DigitAt(FI + 2)))) {
      FI += 2;
      while (DigitAt(FI)) ++FI;
    }
    if (StartsIdent(FI)) Name();  // a dimension's unit
    else if (At(FI, '%')) ++FI;
  }

  std::string String(char quote) {
    std::string out;
    while (FI < FS.size()) {
      const char c = FS[FI];
      if (c == quote) {
        ++FI;
        break;
      }
      if (IsNewline(c)) break;  // a bad string: it ends before the line break
      ++FI;
      if (c != '\\') {
        out += c;
      } else if (FI < FS.size() && IsNewline(FS[FI])) {
        FI += FS.compare(FI, 2, "\r\n") == 0 ? 2 : 1;  // a line continued
      } else if (FI < FS.size()) {
        Escape(out);
      }
    }
    return out;
  }

  void IdentLike(TCssToken& token) {
    token.Text = Name();
    if (!At(FI, '(')) {
      token.Kind = ctIdent;
      return;
    }
    ++FI;
    token.Kind = ctFunction;
    if (Lower(token.Text) != "url") return;
    std::size_t i = FI;
    while (i < FS.size() && IsCssSpace(FS[i])) ++i;
    if (At(i, '"') || At(i, '\'')) return;  // url( followed by a string: a function
    FI = i;
    token.Kind = ctUrl;
    token.Text = Url();
  }

  // An unquoted url(...) after its white space; a bad one (a quote, a bracket or a control
  // character in it) gives what it holds up to there, and is read past its ')'.
  std::string Url() {
    std::string out;
    while (FI < FS.size()) {
      const char c = FS[FI++];
      if (c == ')') return out;
      if (IsCssSpace(c)) {
        while (FI < FS.size() && IsCssSpace(FS[FI])) ++FI;
        if (FI >= FS.size() || FS[FI] == ')') {
          if (FI < FS.size()) ++FI;
          return out;
        }
        break;
      }
      const auto u = static_cast<std::uint8_t>(c);
      if (c == '"' || c == '\'' || c == '(' || u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F) break;
      if (c == '\\') {
        if (!ValidEscape(FI - 1)) break;
        Escape(out);
      } else {
        out += c;
      }
    }
    while (FI < FS.size()) {  // the rest of a bad URL
      if (ValidEscape(FI)) {
        FI += 2;
        continue;
      }
      if (FS[FI++] == ')') break;
    }
    return out;
  }
};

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
  bool Use = false;
  std::string_view Type;     // the local name
  std::string_view Id;       // decoded
  std::string_view Classes;  // decoded
};

// A filter reference as written: a local element by its id (as written and without the
// white space around it), and what the rest costs in filter steps.
struct TFilterValue {
  std::uint64_t Steps = 0;  // filter functions, filters of other documents
  std::vector<std::string> Ids;
};

// Filter steps of the filter functions the renderer knows (blur(), sepia(), ...): one
// step each, drop-shadow() five (blur, offset, flood, composite, merge).
std::uint64_t FilterFunctionSteps(std::string_view name) { return Lower(name) == "drop-shadow" ? 5 : 1; }

// The CSS tokens of a text, one ahead.
struct TCssStream {
  explicit TCssStream(std::string_view s) : Tokens(s) { Next(); }
  void Next() { Current = Tokens.Next(); }
  void SkipSpace() {
    while (Current.Kind == ctSpace) Next();
  }
  TCssTokens Tokens;
  TCssToken Current;
};

// The character that closes a function or a bracket.
char Closer(const TCssToken& open) {
  if (open.Kind == ctFunction || open.Text == "(") return ')';
  return open.Text == "[" ? ']' : '}';
}

// Tokens at most kept of a rule's selectors; a longer list is taken to match any element.
constexpr std::size_t kMaxSelectorTokens = 4096;

class TElementScan {
public:
  TElementScan(std::string_view text, const std::string& fileName, int nesting)
      : FText(text), FFileName(fileName), FNesting(nesting) {}

  TSvgWork Run() {
    Scan(FText);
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
  std::deque<std::string> FKept;  // decoded values and included texts that elements refer to
  std::uint64_t FIncludedBytes = 0;
  std::vector<std::uint32_t> FOpen;  // the elements open at the scan's place
  // The style element open, and its text so far (only text that is its own child).
  std::int64_t FStyle = -1;
  std::string FStyleText;
  // Filters set on elements by their attributes, and by the rules of style sheets, found
  // by the id, class or element name that their selectors require.
  std::vector<std::pair<std::uint32_t, TFilterValue>> FElementFilters;
  std::vector<TFilterValue> FRuleFilters;
  std::unordered_map<std::string, std::vector<std::uint32_t>> FRulesById, FRulesByClass, FRulesByType;
  std::vector<std::uint32_t> FRulesForAll;
  int FImports = 0;  // style sheets of data: URLs inside one another

  std::string_view Keep(std::string s) {
    FKept.push_back(std::move(s));
    return FKept.back();
  }
  // A decoded value: the text itself when decoding changes nothing.
  std::string_view Decoded(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos && raw.find_first_of("\t\r\n") == std::string_view::npos) return raw;
    return Keep(AttributeValue(raw));
  }

  // An embedded picture is decoded whole by the renderer's image loader before it is
  // drawn: its size is read here and bounded. An SVG document is checked as a document.
  // Answers the elements of an SVG document, 0 for a picture.
  std::uint64_t CheckDataUrl(std::string_view url) {
    std::string mediaType;
    const std::string payload = DataUrlPayload(url, mediaType);
    if (mediaType == "image/svg+xml" || LooksLikeSvg(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                     payload.size())) {
      if (FNesting >= kMaxSvgEmbeddedNesting)
        RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooDeep, {Number(kMaxSvgEmbeddedNesting)}));
      const TSvgWork inner = ScreenText(payload, FFileName, FNesting + 1);
      FWork.Instances += inner.Instances;
      FWork.FilterSteps += inner.FilterSteps;
      FWork.Elements += inner.Elements;
      FWork.ImagePixels += inner.ImagePixels;
      return inner.Elements;
    }
    const std::uint64_t pixels = EmbeddedPixels(payload);
    if (pixels == 0) RefuseSvg(FFileName, VectorStrings::SSvgImageUnknown);
    FImagePixels += pixels;
    if (FImagePixels > kMaxSvgImagePixels)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgImagesTooLarge, {Number(kMaxSvgImagePixels)}));
    return 0;
  }

  // A URL met in CSS: a data: URL is checked; for a filter, what it refers to is noted.
  void CssUrl(std::string_view raw, TFilterValue* filter) {
    const std::string url = UrlText(raw);
    if (IsDataUrl(url)) {
      const std::uint64_t elements = CheckDataUrl(url);
      if (filter) filter->Steps += std::max<std::uint64_t>(elements, 1);  // any filter of that document
      return;
    }
    if (filter == nullptr) return;
    if (url.size() > 1 && url[0] == '#') {
      filter->Ids.emplace_back(raw.substr(raw.find('#') + 1));
      filter->Ids.push_back(url.substr(1));
    } else {
      filter->Steps += 1;  // another file: not loaded
    }
  }

  // A property value up to the ';' or '}' that ends it at its own level (not read): every
  // URL in it is checked; for a filter, each filter function and reference of its list.
  void CssValue(TCssStream& s, TFilterValue* filter) {
    std::vector<char> closers;
    for (;; s.Next()) {
      const TCssToken& k = s.Current;
      if (k.Kind == ctEnd) return;
      if (closers.empty() && (k.Kind == ctSemicolon || (k.Kind == ctClose && k.Text == "}"))) return;
      if (k.Kind == ctUrl) {
        CssUrl(k.Text, closers.empty() ? filter : nullptr);
      } else if (k.Kind == ctFunction) {
        const bool url = Lower(k.Text) == "url";
        if (!url && closers.empty() && filter) filter->Steps += FilterFunctionSteps(k.Text);
        TFilterValue* own = closers.empty() ? filter : nullptr;
        closers.push_back(')');
        if (url) {
          s.Next();
          s.SkipSpace();
          if (s.Current.Kind == ctString) CssUrl(s.Current.Text, own);
          else if (s.Current.Kind == ctEnd) return;
          else if (s.Current.Kind == ctClose && s.Current.Text == ")") closers.pop_back();
        }
      } else if (k.Kind == ctOpen) {
        closers.push_back(Closer(k));
      } else if (k.Kind == ctClose && !closers.empty() && k.Text[0] == closers.back()) {
        closers.pop_back();
      }
    }
  }

  // Declarations up to the '}' that ends their block (read) or the end: the filters set
  // go to filters.
  void CssDeclarations(TCssStream& s, std::vector<TFilterValue>& filters) {
    for (;;) {
      s.SkipSpace();
      if (s.Current.Kind == ctEnd) return;
      if (s.Current.Kind == ctSemicolon) {
        s.Next();
        continue;
      }
      if (s.Current.Kind == ctClose && s.Current.Text == "}") {
        s.Next();
        return;
      }
      if (s.Current.Kind == ctIdent) {
        const std::string name = Lower(s.Current.Text);
        s.Next();
        s.SkipSpace();
        if (s.Current.Kind == ctColon) {
          s.Next();
          TFilterValue filter;
          CssValue(s, name == "filter" ? &filter : nullptr);
          if (name == "filter") filters.push_back(std::move(filter));
          continue;
        }
      }
      CssValue(s, nullptr);  // no declaration: read to its end, its URLs still checked
    }
  }

  // A style sheet: <style> text, or that of a data: URL.
  void CssSheet(std::string_view text, int depth) {
    TCssStream s(text);
    CssRules(s, true, depth);
  }

  void CssRules(TCssStream& s, bool top, int depth) {
    if (depth > kMaxSvgDepth) RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooDeep, {Number(kMaxSvgDepth)}));
    for (;;) {
      const TCssToken& k = s.Current;
      if (k.Kind == ctEnd) return;
      if (k.Kind == ctSpace || k.Kind == ctMarkup) {
        s.Next();
      } else if (!top && k.Kind == ctClose && k.Text == "}") {
        s.Next();
        return;
      } else if (k.Kind == ctAtKeyword) {
        CssAtRule(s, depth);
      } else {
        CssQualifiedRule(s);
      }
    }
  }

  // A rule: its selectors, and the declarations of its block.
  void CssQualifiedRule(TCssStream& s) {
    std::vector<TCssToken> prelude;
    bool complete = true;
    std::vector<char> closers;
    for (;; s.Next()) {
      const TCssToken& k = s.Current;
      if (k.Kind == ctEnd) return;  // no block: no rule
      if (closers.empty() && k.Kind == ctOpen && k.Text == "{") break;
      if (k.Kind == ctOpen || k.Kind == ctFunction) closers.push_back(Closer(k));
      else if (k.Kind == ctClose && !closers.empty() && k.Text[0] == closers.back()) closers.pop_back();
      if (prelude.size() < kMaxSelectorTokens) prelude.push_back(k);
      else complete = false;
    }
    s.Next();
    std::vector<TFilterValue> filters;
    CssDeclarations(s, filters);
    for (TFilterValue& filter : filters) {
      const auto rule = static_cast<std::uint32_t>(FRuleFilters.size());
      FRuleFilters.push_back(std::move(filter));
      CssSelectors(prelude, complete, rule);
    }
  }

  // An at-rule: @import of a data: URL reads that style sheet; the rules inside @media,
  // @supports and the like are read as if they always applied; any other block is passed over.
  void CssAtRule(TCssStream& s, int depth) {
    const std::string name = Lower(s.Current.Text);
    s.Next();
    std::string import;
    bool found = false;
    std::vector<char> closers;
    for (;; s.Next()) {
      const TCssToken& k = s.Current;
      if (k.Kind == ctEnd) break;
      if (closers.empty() && (k.Kind == ctSemicolon || (k.Kind == ctOpen && k.Text == "{"))) break;
      if (!found && (k.Kind == ctUrl || k.Kind == ctString)) {
        import = k.Text;
        found = true;
      }
      if (k.Kind == ctOpen || k.Kind == ctFunction) closers.push_back(Closer(k));
      else if (k.Kind == ctClose && !closers.empty() && k.Text[0] == closers.back()) closers.pop_back();
    }
    if (name == "import" && found) {
      const std::string url = UrlText(import);
      if (IsDataUrl(url)) Sheet(url, depth);
    }
    if (s.Current.Kind == ctSemicolon) {
      s.Next();
    } else if (s.Current.Kind == ctOpen) {
      s.Next();
      static constexpr std::string_view kGrouping[] = {"media", "supports", "document", "-moz-document", "layer",
                                                       "container", "scope", "starting-style"};
      if (std::find(std::begin(kGrouping), std::end(kGrouping), name) != std::end(kGrouping)) {
        CssRules(s, false, depth + 1);
      } else {
        CssSkipBlock(s);
      }
    }
  }

  void CssSkipBlock(TCssStream& s) {
    std::vector<char> closers{'}'};
    for (; s.Current.Kind != ctEnd && !closers.empty(); s.Next()) {
      const TCssToken& k = s.Current;
      if (k.Kind == ctOpen || k.Kind == ctFunction) closers.push_back(Closer(k));
      else if (k.Kind == ctClose && k.Text[0] == closers.back()) closers.pop_back();
    }
  }

  // The style sheet of a data: URL (@import, xml-stylesheet), read as part of the document.
  void Sheet(std::string_view url, int depth) {
    if (FImports >= kMaxSvgEmbeddedNesting)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooDeep, {Number(kMaxSvgEmbeddedNesting)}));
    std::string mediaType;
    const std::string payload = DataUrlPayload(url, mediaType);
    ++FImports;
    CssSheet(payload, depth + 1);
    --FImports;
  }

  // Files a rule under what each of its selectors requires of an element: its id, else a
  // class, else its name (of the last compound selector: the element itself); a selector
  // that requires none of these, or cannot be read, under all elements. More may match
  // here than the renderer matches, never fewer.
  void CssSelectors(const std::vector<TCssToken>& prelude, bool complete, std::uint32_t rule) {
    if (!complete) {
      FRulesForAll.push_back(rule);
      return;
    }
    std::size_t begin = 0;
    while (begin <= prelude.size()) {
      std::size_t end = begin;
      int level = 0;
      for (; end < prelude.size(); ++end) {
        const TCssToken& k = prelude[end];
        if (k.Kind == ctOpen || k.Kind == ctFunction) ++level;
        else if (k.Kind == ctClose && level > 0) --level;
        else if (k.Kind == ctComma && level == 0) break;
      }
      CssSelector(prelude, begin, end, rule);
      begin = end + 1;
    }
  }

  void CssSelector(const std::vector<TCssToken>& tokens, std::size_t begin, std::size_t end, std::uint32_t rule) {
    while (end > begin && tokens[end - 1].Kind == ctSpace) --end;
    std::size_t start = begin;
    int level = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const TCssToken& t = tokens[k];
      if (t.Kind == ctOpen || t.Kind == ctFunction) ++level;
      else if (t.Kind == ctClose && level > 0) --level;
      else if (level == 0 && (t.Kind == ctSpace || (t.Kind == ctDelim && std::strchr(">+~", t.Text[0]) != nullptr)))
        start = k + 1;  // a combinator
    }
    while (start < end && tokens[start].Kind == ctSpace) ++start;
    std::string type, id, cls;
    for (std::size_t k = start; k < end; ++k) {
      const TCssToken& t = tokens[k];
      if (t.Kind == ctOpen || t.Kind == ctFunction) {
        // [attribute], :not(...) and the like: nothing is required by what they hold
        for (int inner = 1; inner > 0 && k + 1 < end;) {
          const TCssToken& n = tokens[++k];
          if (n.Kind == ctOpen || n.Kind == ctFunction) ++inner;
          else if (n.Kind == ctClose) --inner;
        }
      } else if (t.Kind == ctHash) {
        if (id.empty()) id = Lower(t.Text);
      } else if (t.Kind == ctDelim && t.Text == "." && k + 1 < end && tokens[k + 1].Kind == ctIdent) {
        if (cls.empty()) cls = Lower(tokens[k + 1].Text);
        ++k;
      } else if (t.Kind == ctDelim && t.Text == "|") {
        type = k + 1 < end && tokens[k + 1].Kind == ctIdent ? Lower(tokens[k + 1].Text) : std::string();
        ++k;
      } else if (t.Kind == ctIdent && k == start) {
        type = Lower(t.Text);
      } else if (t.Kind == ctColon && k + 1 < end && tokens[k + 1].Kind == ctIdent) {
        ++k;  // a pseudo-class
      }
    }
    if (!id.empty()) FRulesById[id].push_back(rule);
    else if (!cls.empty()) FRulesByClass[cls].push_back(rule);
    else if (!type.empty()) FRulesByType[type].push_back(rule);
    else FRulesForAll.push_back(rule);
  }

  // <?xml-stylesheet href="data:..."?> anywhere in the document, also in its DOCTYPE.
  void ProcessingInstruction(std::string_view pi) {
    if (pi.compare(0, 16, "<?xml-stylesheet") != 0) return;
    TText t{pi, 16};
    while (!t.AtEnd()) {
      t.SkipSpace();
      std::string_view name, raw;
      if (!t.Attribute(name, raw)) continue;
      const std::string url = UrlText(AttributeValue(raw));
      if (name == "href" && IsDataUrl(url)) Sheet(url, 0);
    }
  }

  // An XInclude of a data: URL puts the elements of its document in place of the include
  // element: they are scanned here, as elements of this document.
  void Include(std::string_view url) {
    if (FNesting >= kMaxSvgEmbeddedNesting)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooDeep, {Number(kMaxSvgEmbeddedNesting)}));
    std::string mediaType;
    std::string payload = DataUrlPayload(url, mediaType);
    CheckEncoding(payload, FFileName);
    TEntities entities(payload, FFileName);
    if (entities.Read()) payload = entities.Expanded();
    FIncludedBytes += payload.size();
    if (FIncludedBytes > kMaxSvgDocumentBytes)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooLarge, {Number(kMaxSvgDocumentBytes)}));
    const std::string_view text = Keep(std::move(payload));
    ++FNesting;
    Scan(text);
    --FNesting;
  }

  // Use elements and their referenced elements, by use element: an element with more than
  // one href (with and without a namespace prefix) is taken to draw each.
  std::vector<std::pair<std::uint32_t, std::string_view>> FHrefs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> FUses;
  std::unordered_map<std::string_view, std::uint32_t> FIds;
  // Elements and filtered elements that a use element of each target draws; -1 until
  // known, -2 while being counted (a reference cycle, which the renderer does not draw).
  std::vector<std::int64_t> FDraws, FFiltered;
  // Filter steps of the elements before each one (see FilterWeight).
  std::vector<std::uint64_t> FFilteredBefore;

  // The element an id names, as given and without the white space around it.
  std::int64_t Find(std::string_view id) const {
    auto found = FIds.find(id);
    if (found == FIds.end()) {
      std::size_t a = 0, b = id.size();
      while (a < b && IsSpace(static_cast<std::uint8_t>(id[a]))) ++a;
      while (b > a && IsSpace(static_cast<std::uint8_t>(id[b - 1]))) --b;
      found = FIds.find(id.substr(a, b - a));
    }
    return found == FIds.end() ? std::int64_t{-1} : std::int64_t{found->second};
  }

  // The filter steps of a filter value, in whole-surface passes: a referenced filter
  // element counts one per step (the elements inside it), at least one.
  std::uint64_t Weight(const TFilterValue& value) const {
    std::uint64_t steps = value.Steps;
    for (std::size_t k = 0; k < value.Ids.size(); k += 2) {
      std::uint64_t most = 0;
      for (std::size_t j = k; j < std::min(k + 2, value.Ids.size()); ++j) {
        const std::int64_t f = Find(value.Ids[j]);
        if (f < 0) continue;
        const auto e = static_cast<std::uint32_t>(f);
        most = std::max<std::uint64_t>(most, FElements[e].End > e + 1 ? FElements[e].End - e - 1 : 0);
      }
      steps = Capped(steps + std::max<std::uint64_t>(most, 1));
    }
    return steps;
  }

  // What drawing each element through its filters costs: the largest of the filters its
  // attributes and the style sheets' rules may give it.
  std::vector<std::uint64_t> FilterWeights() const {
    std::vector<std::uint64_t> weights(FElements.size(), 0);
    for (const auto& [element, value] : FElementFilters)
      weights[element] = std::max(weights[element], Weight(value));
    if (FRuleFilters.empty()) return weights;
    std::vector<std::uint64_t> rules(FRuleFilters.size());
    for (std::size_t r = 0; r < rules.size(); ++r) rules[r] = Weight(FRuleFilters[r]);
    const auto most = [&](const std::vector<std::uint32_t>& list) {
      std::uint64_t m = 0;
      for (std::uint32_t r : list) m = std::max(m, rules[r]);
      return m;
    };
    const auto largest = [&](const std::unordered_map<std::string, std::vector<std::uint32_t>>& rulesByKey) {
      std::unordered_map<std::string, std::uint64_t> out;
      for (const auto& [key, list] : rulesByKey) out.emplace(key, most(list));
      return out;
    };
    const std::uint64_t forAll = most(FRulesForAll);
    const auto byId = largest(FRulesById), byClass = largest(FRulesByClass), byType = largest(FRulesByType);
    const auto lookUp = [](const std::unordered_map<std::string, std::uint64_t>& map, const std::string& key) {
      const auto found = map.find(key);
      return found == map.end() ? std::uint64_t{0} : found->second;
    };
    for (std::size_t k = 0; k < FElements.size(); ++k) {
      const TElement& e = FElements[k];
      std::uint64_t w = std::max({forAll, lookUp(byId, Lower(e.Id)), lookUp(byType, Lower(e.Type))});
      std::string_view classes = e.Classes;
      while (!classes.empty()) {
        const std::size_t space = classes.find_first_of(" \t\r\n\f");
        const std::string_view one = classes.substr(0, space);
        if (!one.empty()) w = std::max(w, lookUp(byClass, Lower(one)));
        classes = space == std::string_view::npos ? std::string_view() : classes.substr(space + 1);
      }
      weights[k] = std::max(weights[k], w);
    }
    return weights;
  }

  void Scan(std::string_view text) {
    TText t{text};
    const std::size_t outer = FOpen.size();
    while (!t.AtEnd()) {
      const std::size_t lt = std::min(text.find('<', t.I), text.size());
      if (OwnStyleText()) FStyleText += DecodedText(text.substr(t.I, lt - t.I), false);
      t.I = lt;
      if (t.AtEnd()) break;
      const std::size_t start = t.I;
      if (t.StartsWith("<![CDATA[")) {
        t.SkipPast("]]>");
        if (OwnStyleText()) {
          std::string_view body = text.substr(start + 9, t.I - start - 9);
          if (body.size() >= 3 && body.substr(body.size() - 3) == "]]>") body.remove_suffix(3);
          FStyleText += body;
        }
        continue;
      }
      if (t.SkipNonElement()) {
        const std::string_view markup = text.substr(start, t.I - start);
        if (markup.compare(0, 2, "<?") == 0) ProcessingInstruction(markup);
        else if (markup.compare(0, 9, "<!DOCTYPE") == 0) DoctypeInstructions(markup);
        continue;
      }
      if (t.StartsWith("</")) {
        t.SkipPast(">");
        if (FOpen.size() > outer) Close();
      } else {
        ++t.I;
        const bool closed = StartTag(t);
        const auto index = static_cast<std::uint32_t>(FElements.size() - 1);
        if (closed) {
          FElements[index].End = index + 1;
        } else {
          FOpen.push_back(index);
          if (FOpen.size() > static_cast<std::size_t>(kMaxSvgDepth))
            RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooDeep, {Number(kMaxSvgDepth)}));
          if (FStyle < 0 && FElements[index].Type == "style") {
            FStyle = index;
            FStyleText.clear();
          }
        }
      }
    }
    while (FOpen.size() > outer) Close();
  }

  bool OwnStyleText() const { return FStyle >= 0 && !FOpen.empty() && FOpen.back() == FStyle; }

  void Close() {
    const std::uint32_t index = FOpen.back();
    FOpen.pop_back();
    FElements[index].End = static_cast<std::uint32_t>(FElements.size());
    if (index == FStyle) {
      FStyle = -1;
      const std::string sheet = std::move(FStyleText);
      FStyleText.clear();
      CssSheet(sheet, 0);
    }
  }

  // The processing instructions inside a DOCTYPE's internal subset.
  void DoctypeInstructions(std::string_view doctype) {
    for (std::size_t at = doctype.find("<?"); at != std::string_view::npos; at = doctype.find("<?", at + 2)) {
      const std::size_t end = doctype.find("?>", at);
      ProcessingInstruction(doctype.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 2 - at));
    }
  }

  // Reads a start tag after its '<'; true when it closes itself.
  bool StartTag(TText& t) {
    if (FElements.size() >= kMaxSvgElements)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooManyElements, {Number(kMaxSvgElements)}));
    TElement element;
    element.Type = LocalName(t.Name());
    element.Use = element.Type == "use";
    const auto index = static_cast<std::uint32_t>(FElements.size());
    std::string_view parse;
    std::vector<std::string_view> hrefs;
    bool closed = false;
    for (;;) {
      t.SkipSpace();
      if (t.AtEnd()) break;
      if (t.StartsWith("/>")) {
        t.I += 2;
        closed = true;
        break;
      }
      if (t.StartsWith(">")) {
        ++t.I;
        break;
      }
      std::string_view name, raw;
      if (!t.Attribute(name, raw)) continue;
      const std::string_view local = LocalName(name);
      if (index == 0 && FNesting == 0) NoteRootSize(name, Decoded(raw));
      if (name == "id") {
        element.Id = Decoded(raw);
        FIds.emplace(element.Id, index);
      } else if (local == "href") {
        hrefs.push_back(Decoded(raw));
      } else if (name == "class") {
        element.Classes = Decoded(raw);
      } else if (name == "parse") {
        parse = Decoded(raw);
      } else if (name == "style") {
        std::vector<TFilterValue> filters;
        TCssStream s(Decoded(raw));
        CssDeclarations(s, filters);
        for (TFilterValue& filter : filters) FElementFilters.emplace_back(index, std::move(filter));
      } else if (raw.find_first_of("(&") != std::string_view::npos) {
        // Any presentation attribute (fill, filter, mask, ...) is read as CSS: each URL in it is
        // checked, and a filter noted.
        const std::string_view value = Decoded(raw);
        if (value.find('(') == std::string_view::npos) continue;
        TFilterValue filter;
        TCssStream s(value);
        for (;;) {
          CssValue(s, name == "filter" ? &filter : nullptr);
          if (s.Current.Kind == ctEnd) break;
          s.Next();
        }
        if (name == "filter") FElementFilters.emplace_back(index, std::move(filter));
      }
    }
    FElements.push_back(element);
    for (const std::string_view raw : hrefs) {
      const std::string href = UrlText(raw);
      if (IsDataUrl(href)) {
        if (element.Type == "include" && Lower(UrlText(parse)) != "text") Include(href);
        else CheckDataUrl(href);
      } else if (element.Use) {
        FHrefs.emplace_back(index, raw);
      }
    }
    return closed;
  }

  void Count() {
    const std::size_t n = FElements.size();
    const std::vector<std::uint64_t> weights = FilterWeights();
    FFilteredBefore.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) FFilteredBefore[k + 1] = FFilteredBefore[k] + weights[k];
    for (const auto& [use, raw] : FHrefs) {
      const std::string href = UrlText(raw);
      if (href.size() < 2 || href[0] != '#') continue;
      std::int64_t target = Find(raw.substr(std::min(raw.find('#') + 1, raw.size())));
      if (target < 0) target = Find(std::string_view(href).substr(1));
      if (target >= 0) FUses.emplace_back(use, static_cast<std::uint32_t>(target));
    }
    FDraws.assign(n, -1);
    FFiltered.assign(n, -1);
    std::uint64_t draws = n, filtered = FFilteredBefore[n];
    for (const auto& [use, t] : FUses) {
      TargetDraws(t, 0);
      draws = Capped(draws + static_cast<std::uint64_t>(std::max<std::int64_t>(FDraws[t], 0)));
      filtered = Capped(filtered + static_cast<std::uint64_t>(std::max<std::int64_t>(FFiltered[t], 0)));
    }
    if (draws > kMaxSvgInstances)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooManyInstances, {Number(kMaxSvgInstances)}));
    if (filtered > kMaxSvgFilterSteps)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooManyFiltered, {Number(kMaxSvgFilterSteps)}));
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
    if (depth > kMaxSvgDepth) RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooDeep, {Number(kMaxSvgDepth)}));
    FDraws[t] = -2;
    const std::uint32_t end = std::max(FElements[t].End, t + 1);
    std::uint64_t draws = end - t, filtered = FFilteredBefore[end] - FFilteredBefore[t];
    const auto first = std::lower_bound(FUses.begin(), FUses.end(), t, [](const auto& u, std::uint32_t e) {
      return u.first < e;
    });
    for (auto it = first; it != FUses.end() && it->first < end; ++it) {
      const std::uint32_t inner = it->second;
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
  throw EInvalidGraphic(FormatMessage(VectorStrings::SSvgRefused, {fileName, reason}));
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
      reason = FormatMessage(VectorStrings::SSvgTooLarge, {Number(limit)});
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
    RefuseSvg(fileName, FormatMessage(VectorStrings::SSvgTooLarge, {Number(kMaxSvgDocumentBytes)}));
  CheckEncoding(text, fileName);
  TEntities entities(text, fileName);
  if (entities.Read()) {
    const std::string expanded = entities.Expanded();
    return TElementScan(expanded, fileName, nesting).Run();
  }
  return TElementScan(text, fileName, nesting).Run();
}

}  // namespace

}  // namespace morvane
