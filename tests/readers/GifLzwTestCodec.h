#pragma once
// Test helpers: a bit writer for hand-made LZW code streams and a small GIF LZW encoder.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvane::testing {

// Packs codes least significant bit first, as GIF does.
class TCodeWriter {
public:
  void Put(unsigned code, unsigned bits) {
    FBuffer |= std::uint64_t{code} << FCount;
    FCount += bits;
    while (FCount >= 8) {
      FBytes.push_back(static_cast<std::uint8_t>(FBuffer));
      FBuffer >>= 8;
      FCount -= 8;
    }
  }
  std::vector<std::uint8_t> Finish() {
    if (FCount > 0) FBytes.push_back(static_cast<std::uint8_t>(FBuffer));
    FBuffer = 0;
    FCount = 0;
    return FBytes;
  }

private:
  std::vector<std::uint8_t> FBytes;
  std::uint64_t FBuffer = 0;
  unsigned FCount = 0;
};

// Writes codes at the width a GIF decoder expects: it follows the decoder's table growth
// (one entry per code after the first following a clear, the width growing when entry
// 2^width - 1 is stored, at most 12 bits, a full table rewriting entry 4095).
class TTrackingCodeWriter {
public:
  explicit TTrackingCodeWriter(unsigned minCodeSize) : FMin(minCodeSize) { Reset(); }
  unsigned ClearCode() const { return 1u << FMin; }
  unsigned EndCode() const { return ClearCode() + 1; }
  unsigned NextFree() const { return FNext; }
  unsigned Width() const { return FWidth; }

  void Clear() {
    FWriter.Put(ClearCode(), FWidth);
    Reset();
  }
  void End() { FWriter.Put(EndCode(), FWidth); }
  // A code that is decoded into a string (adds an entry unless it is the first).
  void String(unsigned code) {
    FWriter.Put(code, FWidth);
    if (FFirst) {
      FFirst = false;
      return;
    }
    if (FNext == (1u << FWidth) - 1 && FWidth < 12) ++FWidth;
    if (FNext < 4095) ++FNext;
  }
  // A code written at the current width that changes no state (dropped codes).
  void Raw(unsigned code) { FWriter.Put(code, FWidth); }
  std::vector<std::uint8_t> Finish() { return FWriter.Finish(); }

private:
  void Reset() {
    FWidth = FMin + 1;
    FNext = ClearCode() + 2;
    FFirst = true;
  }
  TCodeWriter FWriter;
  unsigned FMin;
  unsigned FWidth = 0;
  unsigned FNext = 0;
  bool FFirst = true;
};

// A plain GIF LZW encoder: clear code first (unless told otherwise), a clear code
// whenever the table is full, an end code last.
inline std::vector<std::uint8_t> LzwEncode(const std::vector<std::uint8_t>& data, unsigned minCodeSize,
                                           bool leadingClear = true) {
  TTrackingCodeWriter w(minCodeSize);
  if (leadingClear) w.Clear();
  std::map<std::pair<unsigned, std::uint8_t>, unsigned> table;
  unsigned encoderNext = w.ClearCode() + 2;
  bool havePrefix = false;
  unsigned prefix = 0;
  for (std::uint8_t c : data) {
    if (!havePrefix) {
      prefix = c;
      havePrefix = true;
      continue;
    }
    auto it = table.find({prefix, c});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    w.String(prefix);
    if (encoderNext < 4096) {
      table[{prefix, c}] = encoderNext++;
    }
    if (encoderNext == 4096) {
      // The decoder stores entry 4095 with the next code; clear right after it.
      w.String(c);
      w.Clear();
      table.clear();
      encoderNext = w.ClearCode() + 2;
      havePrefix = false;
      continue;
    }
    prefix = c;
  }
  if (havePrefix) w.String(prefix);
  w.End();
  return w.Finish();
}

}  // namespace morvane::testing
