/*
 * Builds a placeable Windows metafile in memory for tests. The drawing calls append records to one
 * byte buffer through Record or Raw, which also track the largest record, and the create calls
 * hand out object slots that are later passed to Select. Build then puts both headers in front of
 * the buffer, filling in the checksum, total size, object count and largest record from what was
 * gathered. It changes nothing in the writer, so it can be called again with another frame.
 */
#pragma once
// A small writer of placeable metafiles for the tests: records with 16-bit parameters,
// the common drawing calls, and the headers with their checksum.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ByteWriter.h"

namespace morvane::test {

class TWmfWriter {
public:
  // Keeps the low 16 bits of each value, so negative coordinates come out in two's complement: -1
  // is written as 0xFFFF.
  void Record(std::uint16_t function, std::initializer_list<std::int32_t> words) {
    std::vector<std::uint16_t> w;
    for (auto v : words) w.push_back(static_cast<std::uint16_t>(v));
    Raw(function, w);
  }
  void Raw(std::uint16_t function, const std::vector<std::uint16_t>& words) {
    // Record sizes count 16-bit words and include the record's own head: two words of size and one
    // of function. A rectangle with four parameters is 7.
    const std::uint32_t size = 3 + static_cast<std::uint32_t>(words.size());
    PutLE32(FRecords, size);
    PutLE16(FRecords, function);
    for (auto v : words) PutLE16(FRecords, v);
    if (size > FMaxRecord) FMaxRecord = size;
  }

  // Metafile records list parameters last to first, hence y before x here and bottom, right, top,
  // left in the shapes.
  void SetWindowOrg(int x, int y) { Record(0x020B, {y, x}); }
  void SetWindowExt(int x, int y) { Record(0x020C, {y, x}); }
  void SetMapMode(int mode) { Record(0x0103, {mode}); }
  void SetPolyFillMode(int mode) { Record(0x0106, {mode}); }
  void SetBkMode(int mode) { Record(0x0102, {mode}); }
  void SetTextColor(std::uint32_t rgb) { Record(0x0209, {Lo(rgb), Hi(rgb)}); }
  void SetTextAlign(int align) { Record(0x012E, {align}); }
  void SetROP2(int rop) { Record(0x0104, {rop}); }
  // Objects take the lowest free slot; these tests never delete, so slots count up.
  int CreateBrush(int style, std::uint32_t rgb, int hatch = 0) {
    Record(0x02FC, {style, Lo(rgb), Hi(rgb), hatch});
    return FObjects++;
  }
  int CreatePen(int style, int width, std::uint32_t rgb) {
    Record(0x02FA, {style, width, 0, Lo(rgb), Hi(rgb)});
    return FObjects++;
  }
  int CreateFont(int height, const std::string& face, int weight = 400) {
    std::vector<std::uint16_t> w = {static_cast<std::uint16_t>(height), 0, 0, 0, static_cast<std::uint16_t>(weight), 0, 0, 0, 0};
    std::string name = face;
    // The face name field has a fixed 32 bytes: shorter names are filled with zeros and longer
    // ones cut.
    name.resize(32, '\0');
    for (std::size_t i = 0; i < name.size(); i += 2)
      w.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(name[i]) | (static_cast<std::uint8_t>(name[i + 1]) << 8)));
    Raw(0x02FB, w);
    return FObjects++;
  }
  void Select(int object) { Record(0x012D, {object}); }
  void Rectangle(int l, int t, int r, int b) { Record(0x041B, {b, r, t, l}); }
  void Ellipse(int l, int t, int r, int b) { Record(0x0418, {b, r, t, l}); }
  // Unlike the other calls, the points keep x before y, after a leading count.
  void Polygon(const std::vector<std::pair<int, int>>& points) {
    std::vector<std::uint16_t> w = {static_cast<std::uint16_t>(points.size())};
    for (auto [x, y] : points) {
      w.push_back(static_cast<std::uint16_t>(x));
      w.push_back(static_cast<std::uint16_t>(y));
    }
    Raw(0x0324, w);
  }
  void TextOut(int x, int y, const std::string& text) {
    std::vector<std::uint16_t> w = {static_cast<std::uint16_t>(text.size())};
    std::string s = text;
    // Records consist of whole words, so odd text gets a zero byte, while the count written before
    // it remains the true length: "abc" has count 3 and two words.
    if (s.size() % 2) s.push_back('\0');
    for (std::size_t i = 0; i < s.size(); i += 2)
      w.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[i]) | (static_cast<std::uint8_t>(s[i + 1]) << 8)));
    w.push_back(static_cast<std::uint16_t>(y));
    w.push_back(static_cast<std::uint16_t>(x));
    Raw(0x0521, w);
  }

  // The whole file: placeable header (frame in metafile units, units per inch), metafile
  // header, the records and the end record.
  std::vector<std::uint8_t> Build(int left, int top, int right, int bottom, int inch, bool endRecord = true) const {
    std::vector<std::uint8_t> out;
    PutLE32(out, 0x9AC6CDD7);
    for (int v : {0, left, top, right, bottom, inch}) PutLE16(out, static_cast<std::uint16_t>(v));
    PutLE32(out, 0);
    std::uint16_t sum = 0;
    // The checksum is the exclusive or of the ten words before it: 4 + 12 + 4 = 20 bytes. It must
    // be taken before anything else is appended.
    for (int i = 0; i < 10; ++i) sum ^= static_cast<std::uint16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    PutLE16(out, sum);
    // Counted in words from the metafile header on: 9 for that header, the records, and 3 for the
    // end record if there is one. The placeable header is left out.
    const std::uint32_t words = 9 + static_cast<std::uint32_t>(FRecords.size() / 2) + (endRecord ? 3 : 0);
    PutLE16(out, 1);
    PutLE16(out, 9);
    PutLE16(out, 0x0300);
    PutLE32(out, words);
    PutLE16(out, static_cast<std::uint16_t>(FObjects));
    PutLE32(out, FMaxRecord);
    PutLE16(out, 0);
    out.insert(out.end(), FRecords.begin(), FRecords.end());
    if (endRecord) out.insert(out.end(), {3, 0, 0, 0, 0, 0});
    return out;
  }

  // Red is in the low byte and blue in the third: RGB(255, 0, 128) is 0x8000FF, which Lo and Hi
  // split into 0x00FF and 0x0080. Components above 255 would spill into the next one.
  static constexpr std::uint32_t RGB(int r, int g, int b) { return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16); }

private:
  static std::int32_t Lo(std::uint32_t v) { return static_cast<std::int32_t>(v & 0xFFFF); }
  static std::int32_t Hi(std::uint32_t v) { return static_cast<std::int32_t>(v >> 16); }

  std::vector<std::uint8_t> FRecords;
  // Starts at 3, the size of the end record, which Build appends without going through Raw.
  std::uint32_t FMaxRecord = 3;
  // Serves both as the next free slot and as the object count in the header.
  int FObjects = 0;
};

}  // namespace morvane::test
