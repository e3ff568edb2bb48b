// Row converters: every depth and layout that the PNG reader reaches, the pixel mask of
// interlaced passes, planar sources and alpha.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "Bitmap.h"
#include "GraphicColor.h"
#include "RowKernels.h"

namespace morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the vector kernels off for one scope.
struct PlainKernelsOnly {
  // The switch is shared by all converters, and the destructor sets it to on rather than to its
  // former state. Scopes must therefore not nest: the inner one would turn the kernels on for the
  // rest of the outer one. A test that leaves early through ASSERT still gets them back.
  PlainKernelsOnly() { rowkernels::SetVectorKernelsEnabled(false); }
  ~PlainKernelsOnly() { rowkernels::SetVectorKernelsEnabled(true); }
};

// The palette-index walk written out bit by bit, with rotating source and keep masks.
Bytes ReferenceIndexed(unsigned s, unsigned t, const Bytes& source, Bytes target,
                       std::uint32_t count, std::uint8_t mask) {
  const auto ror = [](unsigned v, unsigned n) { return ((v >> n) | (v << (8 - n))) & 0xFF; };
  // Equal depths under a full mask are a block copy, so the spare bits of the last byte come from
  // the source as well: three 1-bit pixels still replace the whole byte.
  if (s == t && mask == 0xFF) {
    for (std::size_t i = 0; i < (count * s + 7) / 8; ++i) target[i] = source[i];
    return target;
  }
  // Selects the leftmost sample: 0xC0 for s = 2, 0xFF for s = 8.
  unsigned sourceMask = ~((1u << (8 - s)) - 1) & 0xFF;
  const unsigned sourceMax = (1u << s) - 1, targetMax = (1u << t) - 1;
  // The target bits outside the current sample: 0x0F for the first of two 4-bit samples, 0 when a
  // sample fills the byte. They are merged back on each write.
  unsigned keepMask = (1u << (8 - t)) - 1;
  unsigned bitsLeft = 8, shift = 8 - t;
  std::size_t si = 0, ti = 0;
  for (std::uint32_t x = 0; x < count; ++x) {
    // Pixel x is chosen by mask bit 7 - x % 8, so bit 7 belongs to the leftmost pixel of a group
    // of eight.
    if (mask & ror(0x80, x % 8)) {
      // The source moves only for chosen pixels, because an interlaced pass stores its pixels
      // packed. The target position below moves for every pixel.
      bitsLeft -= s;
      unsigned value = (source[si] & sourceMask) >> bitsLeft;
      // Scales full range to full range and rounds down: 2 of 3 becomes 2 * 15 / 3 = 10 at 4 bits,
      // and 128 of 255 becomes 1920 / 255 = 7.
      value = WordMulDiv(value, targetMax, sourceMax);
      target[ti] = static_cast<std::uint8_t>(((value << shift) & 0xFF) | (target[ti] & keepMask));
      if (bitsLeft == 0) {
        bitsLeft = 8;
        ++si;
      }
      sourceMask = ror(sourceMask, s);
    }
    keepMask = ror(keepMask, t);
    if (shift == 0) shift = 8 - t; else shift -= t;
    if ((x + 1) % (8 / t) == 0) ++ti;
  }
  return target;
}

// Gives 16-bit samples in the order the converter reads them without rfSwapBytes: on a
// little-endian machine 0x1234 becomes 34 12.
Bytes Words(std::initializer_list<std::uint16_t> words) {
  Bytes b;
  for (std::uint16_t w : words) {
    b.resize(b.size() + 2);
    std::memcpy(b.data() + b.size() - 2, &w, 2);  // machine order
  }
  return b;
}

// Each case runs one row on a fresh converter. The target starts with known bytes, so the
// comparison also catches writes to pixels the mask skips, to spare bits or beyond the count.
TEST(TranslateIndexedTest, Rows) {
  struct Case { const char* name; unsigned s, t; std::uint8_t mask; std::uint32_t count;
                Bytes source, target, expected; };
  // 0x1B holds the 2-bit pixels 0, 1, 2, 3, which scale to the nibbles 0, 5, A, F; with a count of
  // 3 the last nibble stays 7, giving 05 A7. Under mask AA, pixels 0, 2, 4 and 6 take the first
  // four source bits in turn. Depths 3 and 5 write nothing unless both depths are equal and the
  // mask is FF: then four 3-bit pixels copy (12 + 7) / 8 = 2 bytes.
  const Case cases[] = {
      {"2 to 4 bits scales 0,1,2,3 to 0,5,10,15", 2, 4, 0xFF, 4, {0x1B}, {0x77, 0x77}, {0x05, 0xAF}},
      {"partial last target byte keeps its spare bits", 2, 4, 0xFF, 3, {0x1B}, {0x77, 0x77}, {0x05, 0xA7}},
      {"1 bit under mask AA takes four source bits", 1, 1, 0xAA, 8, {0xF0}, {0x00}, {0xAA}},
      {"1 bit under mask AA writes only bits 7,5,3,1", 1, 1, 0xAA, 8, {0x00}, {0xFF}, {0x55}},
      {"equal depths copy whole bytes", 1, 1, 0xFF, 3, {0xFF}, {0x00}, {0xFF}},
      {"equal 4-bit depths copy whole bytes", 4, 4, 0xFF, 3, {0x12, 0x34}, {0, 0}, {0x12, 0x34}},
      {"1 to 8 bits", 1, 8, 0xFF, 3, {0xA0}, {7, 7, 7}, {255, 0, 255}},
      {"1 to 4 bits", 1, 4, 0xFF, 8, {0xA5}, {0, 0, 0, 0}, {0xF0, 0xF0, 0x0F, 0x0F}},
      {"4 to 8 bits", 4, 8, 0xFF, 2, {0x1F}, {0, 0}, {17, 255}},
      {"8 to 4 bits truncates", 8, 4, 0xFF, 4, {0, 17, 255, 128}, {0, 0}, {0x01, 0xF7}},
      {"8 to 1 bit", 8, 1, 0xFF, 4, {255, 254, 0, 255}, {0x0F}, {0x9F}},
      {"8 bits under mask 55", 8, 8, 0x55, 8, {1, 2, 3, 4}, Bytes(8, 0xEE),
       {0xEE, 1, 0xEE, 2, 0xEE, 3, 0xEE, 4}},
      {"4 bits under mask 80 past a group", 4, 4, 0x80, 10, {0xAB}, {0, 0, 0, 0, 0},
       {0xA0, 0, 0, 0, 0xB0}},
      {"count 0 writes nothing", 8, 8, 0xFF, 0, {1}, {9}, {9}},
      {"mask 0 writes nothing", 4, 8, 0x00, 8, {0x12}, Bytes(8, 9), Bytes(8, 9)},
      {"3 bits to 8: nothing", 3, 8, 0xFF, 2, {0xFF}, {9, 9}, {9, 9}},
      {"3 bits under a mask: nothing", 3, 3, 0x55, 8, {0xFF, 0xFF, 0xFF}, {1, 2, 3}, {1, 2, 3}},
      {"5 to 4 bits: nothing", 5, 4, 0xFF, 2, {0xFF, 0xFF}, {9}, {9}},
      {"equal 3-bit depths copy whole bytes", 3, 3, 0xFF, 4, {0xAB, 0xCD, 0xEF}, {0, 0, 0},
       {0xAB, 0xCD, 0}},
      {"equal 12-bit depths copy whole bytes", 12, 12, 0xFF, 1, {0xAB, 0xCD}, {0, 0}, {0xAB, 0xCD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TColorManager m;
    m.SetSourceSampleBits(static_cast<std::uint8_t>(c.s));
    m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
    Bytes target = c.target;
    const void* sources[] = {c.source.data()};
    m.TranslateIndexed(sources, target.data(), c.count, c.mask);
    EXPECT_EQ(target, c.expected);
  }
}

// Every pair of depths 1, 2, 4, 8, every mask and counts around byte and group
// boundaries, against the bit-by-bit walk.
TEST(TranslateIndexedTest, MatchesBitWalk) {
  // A fixed seed gives the same rows in each run, so a failure can be repeated.
  std::mt19937 random(7);
  const unsigned depths[] = {1, 2, 4, 8};
  for (const bool vector : {true, false})
  for (unsigned s : depths)
    for (unsigned t : depths) {
      TColorManager m;
      m.SetSourceSampleBits(static_cast<std::uint8_t>(s));
      m.SetTargetSampleBits(static_cast<std::uint8_t>(t));
      for (unsigned mask = 0; mask < 256; ++mask)
        for (std::uint32_t count : {1u, 5u, 8u, 9u, 17u, 40u, 300u, 1001u}) {
          std::optional<PlainKernelsOnly> plain;
          if (!vector) plain.emplace();
          std::uint32_t selected = 0;
          // Counts the pixels the mask picks: for mask 0x80 and count 9 these are pixels 0 and 8.
          for (std::uint32_t x = 0; x < count; ++x) selected += (mask >> (7 - x % 8)) & 1;
          // The source holds just the picked pixels, rounded up to whole bytes, so there is no
          // slack for reading past them. With mask 0 it is empty and its data pointer may be null.
          Bytes source((selected * s + 7) / 8), target((count * t + 7) / 8);
          for (auto& b : source) b = static_cast<std::uint8_t>(random());
          for (auto& b : target) b = static_cast<std::uint8_t>(random());
          // Worked out before the conversion, which overwrites the old target bytes that the
          // reference starts from.
          const Bytes expected =
              ReferenceIndexed(s, t, source, target, count, static_cast<std::uint8_t>(mask));
          const void* sources[] = {source.data()};
          m.TranslateIndexed(sources, target.data(), count, static_cast<std::uint8_t>(mask));
          ASSERT_EQ(target, expected) << s << " -> " << t << " mask " << mask << " count " << count
                                      << (vector ? "" : " (plain kernels)");
        }
    }
}

// 16-bit gray goes to 8 bits as v * 255 / 65535, which equals v / 257, rounded down: 0xFF00 gives
// 254 and 0x8000 gives 127. The case that reads 12 34 without rfSwapBytes expects a little-endian
// machine: 0x3412 / 257 = 51.
TEST(TranslateGrayTest, Rows) {
  struct Case { const char* name; unsigned s, t; TRowFlags sourceFlags; std::uint8_t mask;
                std::uint32_t count; Bytes source, target, expected; };
  // With rfAlpha in the source flags a pixel is a gray sample followed by an alpha sample that is
  // dropped: 1, 200, 2, 201 under mask AA puts 1 in pixel 0 and 2 in pixel 2. A 4-bit source
  // writes nothing here.
  const Case cases[] = {
      {"16 to 8 is the truncated quotient", 16, 8, {}, 0xFF, 4,
       Words({0xFFFF, 0xFF00, 0x8000, 0x00FF}), Bytes(4), {255, 254, 127, 0}},
      {"16 to 8 reads big-endian with rfSwapBytes", 16, 8, rfSwapBytes, 0xFF, 1, {0x12, 0x34}, {0}, {0x1234 / 257}},
      {"16 to 8 reads machine order without it", 16, 8, {}, 0xFF, 1, {0x12, 0x34}, {0}, {0x3412 / 257}},
      {"gray-alpha 16 to 8 takes the first word of each pixel", 16, 8, rfAlpha | rfSwapBytes, 0xFF, 2,
       {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF}, {9, 9}, {255, 127}},
      {"gray-alpha 8 to 8", 8, 8, rfAlpha, 0xFF, 3, {1, 200, 2, 201, 3, 202}, Bytes(3), {1, 2, 3}},
      {"gray-alpha 8 under mask AA", 8, 8, rfAlpha, 0xAA, 4, {1, 200, 2, 201}, Bytes(4, 9), {1, 9, 2, 9}},
      {"8 to 16 multiplies by 257", 8, 16, rfSwapBytes, 0xFF, 2, {0x12, 0xFF}, Bytes(4),
       Words({0x1212, 0xFFFF})},
      {"16 to 16 swaps with rfSwapBytes", 16, 16, rfSwapBytes, 0xFF, 1, {0x12, 0x34}, Bytes(2), {0x34, 0x12}},
      {"16 to 16 keeps without it", 16, 16, {}, 0xFF, 1, {0x12, 0x34}, Bytes(2), {0x12, 0x34}},
      {"16 to 8 under mask 80", 16, 8, rfSwapBytes, 0x80, 9, {0xFF, 0xFF, 0x80, 0x00},
       Bytes(9, 9), {255, 9, 9, 9, 9, 9, 9, 9, 127}},
      {"count 0 writes nothing", 16, 8, {}, 0xFF, 0, {1, 2}, {9}, {9}},
      {"4 bits: nothing", 4, 8, {}, 0xFF, 2, {0x12}, {9, 9}, {9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TColorManager m;
    m.SetSourceSampleBits(static_cast<std::uint8_t>(c.s));
    m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
    m.SetSourceFlags(c.sourceFlags);
    // The default table would turn 1 into 21, so the 8-bit gray-alpha cases that expect 1 back
    // prove this.
    m.SetTargetFlags(rfGamma);  // gray rows never pass the gamma table
    Bytes target = c.target;
    const void* sources[] = {c.source.data()};
    m.TranslateGray(sources, target.data(), c.count, c.mask);
    EXPECT_EQ(target, c.expected);
  }
}

// One row for the three-colour converters, shared by the interleaved and the planar test. The
// source is stored interleaved and needs only the pixels that the mask picks; target is the
// content before the call.
struct TriplesCase {
  const char* name;
  unsigned s, t;
  // rfSwapBytes is set on the source side and rfGamma on the target side, while rfAlpha on either
  // side adds a fourth sample to the pixels of that side.
  TRowFlags sourceFlags, targetFlags;
  bool swapped;
  std::uint8_t mask;
  std::uint32_t count;
  Bytes source, target, expected;
};

// The gamma table after construction: 1 -> 21, 64 -> 136, 128 -> 186.
const std::vector<TriplesCase>& TriplesCases() {
  // Scaling to 8 bits comes before the gamma table: 0x40FF becomes 64 and then 136, 0x8080 becomes
  // 128 and then 186. Alpha is scaled but skips the table, so 0x8000 gives 127. From 16 to 16 bits
  // rfGamma changes nothing; the bytes are only swapped or kept.
  static const std::vector<TriplesCase> cases = {
      {"8 to 8 swapped", 8, 8, {}, {}, true, 0xFF, 2, {10, 20, 30, 40, 50, 60}, Bytes(6),
       {30, 20, 10, 60, 50, 40}},
      {"8 to 8 kept", 8, 8, {}, {}, false, 0xFF, 2, {10, 20, 30, 40, 50, 60}, Bytes(6),
       {10, 20, 30, 40, 50, 60}},
      {"8 to 16 swapped", 8, 16, {}, {}, true, 0xFF, 1, {10, 20, 30}, Bytes(6), Words({30 * 257, 20 * 257, 10 * 257})},
      {"8 to 16 kept", 8, 16, {}, {}, false, 0xFF, 1, {10, 20, 30}, Bytes(6), Words({10 * 257, 20 * 257, 30 * 257})},
      {"8 to 16 with gamma", 8, 16, {}, rfGamma, false, 0xFF, 1, {1, 64, 128}, Bytes(6),
       Words({21 * 257, 136 * 257, 186 * 257})},
      {"16 to 8 swapped, big-endian", 16, 8, rfSwapBytes, {}, true, 0xFF, 1,
       {0xFF, 0xFF, 0x80, 0x00, 0x00, 0xFF}, Bytes(3), {0, 127, 255}},
      {"16 to 8 kept, machine order", 16, 8, {}, {}, false, 0xFF, 1, Words({0xFFFF, 0xFF00, 0x00FF}),
       Bytes(3), {255, 254, 0}},
      {"16 to 8 with gamma", 16, 8, rfSwapBytes, rfGamma, true, 0xFF, 1,
       {0x00, 0xFF, 0x40, 0xFF, 0x80, 0x80}, Bytes(3), {186, 136, 0}},
      {"16 to 16 swapped with rfSwapBytes", 16, 16, rfSwapBytes, rfGamma, true, 0xFF, 1,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, Bytes(6), {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}},
      {"16 to 16 kept", 16, 16, {}, {}, false, 0xFF, 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, Bytes(6),
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
      {"RGBA 8 to BGRA with gamma: alpha copied unchanged", 8, 8, rfAlpha, rfAlpha | rfGamma, true, 0xFF,
       1, {1, 64, 128, 77}, Bytes(4), {186, 136, 21, 77}},
      {"RGB into BGRA keeps the fourth byte", 8, 8, {}, rfAlpha, true, 0xFF, 2, {10, 20, 30, 40, 50, 60},
       {0, 0, 0, 0x99, 0, 0, 0, 0x98}, {30, 20, 10, 0x99, 60, 50, 40, 0x98}},
      {"RGBA into BGR skips alpha", 8, 8, rfAlpha, {}, true, 0xFF, 2, {10, 20, 30, 1, 40, 50, 60, 2},
       Bytes(6), {30, 20, 10, 60, 50, 40}},
      {"RGBA 16 to 8: alpha without gamma", 16, 8, rfAlpha | rfSwapBytes, rfAlpha | rfGamma, true, 0xFF, 1,
       {0x80, 0x80, 0x40, 0xFF, 0x01, 0x01, 0x80, 0x00}, Bytes(4), {21, 136, 186, 127}},
      {"RGBA 8 to 16: alpha x 257", 8, 16, rfAlpha | rfSwapBytes, rfAlpha, false, 0xFF, 1, {1, 2, 3, 0x12},
       Bytes(8), Words({257, 514, 771, 0x1212})},
      {"RGBA 16 to 16: alpha swapped too", 16, 16, rfAlpha | rfSwapBytes, rfAlpha, false, 0xFF, 1,
       {0, 1, 0, 2, 0, 3, 0x12, 0x34}, Bytes(8), Words({1, 2, 3, 0x1234})},
      {"8 to 8 under mask 55", 8, 8, {}, {}, true, 0x55, 4, {1, 2, 3, 4, 5, 6}, Bytes(12, 9),
       {9, 9, 9, 3, 2, 1, 9, 9, 9, 6, 5, 4}},
      {"8 to 8 under mask 80 past a group", 8, 8, {}, {}, false, 0x80, 9, {1, 2, 3, 4, 5, 6}, Bytes(27, 9),
       [] {
         // Mask 0x80 picks pixels 0 and 8 of nine, and pixel 8 starts at byte 8 * 3 = 24.
         Bytes e(27, 9);
         e[0] = 1, e[1] = 2, e[2] = 3, e[24] = 4, e[25] = 5, e[26] = 6;
         return e;
       }()},
      {"count 0 writes nothing", 8, 8, {}, {}, true, 0xFF, 0, {1, 2, 3}, {9, 9, 9}, {9, 9, 9}},
      {"4-bit samples: nothing", 4, 8, {}, {}, true, 0xFF, 2, {0x12, 0x34, 0x56}, Bytes(6, 9), Bytes(6, 9)},
      {"8 to 12 bits: nothing", 8, 12, {}, {}, true, 0xFF, 1, {1, 2, 3}, Bytes(6, 9), Bytes(6, 9)},
  };
  return cases;
}

void SetUpTriples(TColorManager& m, const TriplesCase& c) {
  m.SetSourceSampleBits(static_cast<std::uint8_t>(c.s));
  m.SetTargetSampleBits(static_cast<std::uint8_t>(c.t));
  m.SetSourceFlags(c.sourceFlags);
  m.SetTargetFlags(c.targetFlags);
}

// The number of pointers in sources tells the arrangement: one for an interleaved row, three or
// four for planes. The target must already have room for the whole count.
void RunTriples(TColorManager& m, const TriplesCase& c, TRowSources sources, Bytes& target) {
  if (c.swapped)
    m.TranslateTriplesSwapped(sources, target.data(), c.count, c.mask);
  else
    m.TranslateTriplesKept(sources, target.data(), c.count, c.mask);
}

TEST(TranslateTriplesTest, InterleavedRows) {
  // The table runs twice, so the vector kernels and the plain ones are held to the same expected
  // values.
  for (const bool vector : {true, false}) {
  std::optional<PlainKernelsOnly> plain;
  if (!vector) plain.emplace();
  for (const TriplesCase& c : TriplesCases()) {
    SCOPED_TRACE(testing::Message() << c.name << (vector ? "" : " (plain kernels)"));
    TColorManager m;
    SetUpTriples(m, c);
    Bytes target = c.target;
    const void* sources[] = {c.source.data()};
    RunTriples(m, c, sources, target);
    EXPECT_EQ(target, c.expected);
  }
  }
}

// Rows of every flag combination into 8 bits, whole and under interlace masks, with the
// vector kernels and without, at lengths around the blocks and at several alignments.
TEST(TranslateTriplesTest, VectorAndPlainKernelsAgree) {
  // Without the vector kernels both runs would take the plain ones: nothing to compare.
  if (!(__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2")))
    GTEST_SKIP() << "this processor has no AVX-512 VBMI2: no vector kernels to compare";
  std::mt19937 random(5);
  for (unsigned s : {8u, 16u})
    for (unsigned flags = 0; flags < 32; ++flags) {
      // The five bits are independent switches, so 0 to 31 covers each combination. 19, for
      // example, is 16 + 2 + 1: target alpha, byte swap and gamma.
      const bool gamma = flags & 1, swap = flags & 2, swapped = flags & 4;
      const bool sourceAlpha = flags & 8, targetAlpha = flags & 16;
      TColorManager m;
      m.SetSourceSampleBits(static_cast<std::uint8_t>(s));
      m.SetupGamma(0.6f, 2.2f);
      TRowFlags sf = swap ? TRowFlags(rfSwapBytes) : TRowFlags();
      TRowFlags tf = gamma ? TRowFlags(rfGamma) : TRowFlags();
      if (sourceAlpha) sf += rfAlpha;
      if (targetAlpha) tf += rfAlpha;
      m.SetSourceFlags(sf);
      m.SetTargetFlags(tf);
      // The counts lie on both sides of 16 and 32, with 0 for an empty row and 1000 for a long
      // one.
      for (std::uint32_t count : {0u, 1u, 5u, 15u, 16u, 17u, 31u, 33u, 100u, 1000u})
      for (std::uint8_t mask : {0xFF, 0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0x00, 0x37})
      for (std::size_t offset : {0u, 1u, 4u, 7u}) {  // target alignments
        std::uint32_t selected = 0;
        for (std::uint32_t x = 0; x < count; ++x) selected += (mask >> (7 - x % 8)) & 1;
        // Exactly the picked pixels: of 100 RGB pixels at 16 bits, mask 0x88 picks 25, which need
        // 25 * 3 * 2 = 150 bytes.
        const std::size_t sourceBytes = selected * (sourceAlpha ? 4 : 3) * (s / 8);
        // The 80 extra bytes must exceed the largest offset, 7; at least 73 then remain behind the
        // row.
        const std::size_t targetBytes = count * (targetAlpha ? 4 : 3) + 80;  // room to spot overruns
        Bytes source(sourceBytes);
        for (auto& b : source) b = static_cast<std::uint8_t>(random());
        Bytes fast(targetBytes), plain(targetBytes);
        // Both buffers start equal, so they differ later only where the two runs wrote
        // differently.
        for (std::size_t i = 0; i < targetBytes; ++i) fast[i] = plain[i] = static_cast<std::uint8_t>(random());
        const void* sources[] = {source.data()};
        const auto run = [&](Bytes& target) {
          if (swapped) m.TranslateTriplesSwapped(sources, target.data() + offset, count, mask);
          else m.TranslateTriplesKept(sources, target.data() + offset, count, mask);
        };
        run(fast);
        {
          // The inner block ends this scope straight after the call, so that the next round's
          // first run has the vector kernels again.
          PlainKernelsOnly only;
          run(plain);
        }
        // Compares the bytes before the offset and behind the row too. This shows only that the
        // kernels agree; the right values are pinned by the fixed cases in InterleavedRows.
        ASSERT_EQ(fast, plain) << "bits " << s << " flags " << flags << " count " << count
                               << " mask " << int(mask) << " offset " << offset;
      }
    }
}

// The same rows given as planes: one per sample, alpha in a fourth.
TEST(TranslateTriplesTest, PlanarRows) {
  for (const TriplesCase& c : TriplesCases()) {
    SCOPED_TRACE(c.name);
    TColorManager m;
    SetUpTriples(m, c);
    // The 4-bit case would give 4 / 8 = 0 bytes and then a division by zero below. One byte per
    // sample will do, as nothing is converted there.
    const std::size_t sampleBytes = c.s >= 8 ? c.s / 8 : 1;
    const std::size_t samples = c.sourceFlags.Contains(rfAlpha) ? 4 : 3;
    // Taken from the source size and not from the count, since a mask leaves fewer source pixels:
    // six bytes of 8-bit RGB are 2 pixels although the count is 4.
    const std::size_t pixels = c.source.size() / (samples * sampleBytes);
    std::array<Bytes, 4> planes;
    // Byte b of sample k in pixel p goes to plane k, with the byte order kept. For 16-bit RGB,
    // sample 2 of pixel 1 starts at byte (1 * 3 + 2) * 2 = 10.
    for (std::size_t p = 0; p < pixels; ++p)
      for (std::size_t k = 0; k < samples; ++k)
        for (std::size_t b = 0; b < sampleBytes; ++b)
          planes[k].push_back(c.source[(p * samples + k) * sampleBytes + b]);
    const void* sources[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
    Bytes target = c.target;
    RunTriples(m, c, TRowSources(sources, samples), target);
    EXPECT_EQ(target, c.expected);
  }
}

// A planar call is all or nothing: if a needed plane is absent or null, the target keeps its
// bytes. The calls share one target filled with 9, so a write by one of them shows.
TEST(TranslateTriplesTest, PlanarWithoutEveryPlaneWritesNothing) {
  TColorManager m;
  const Bytes r = {1}, g = {2}, b = {3};
  Bytes target(4, 9);
  const void* two[] = {r.data(), g.data()};
  m.TranslateTriplesSwapped(two, target.data(), 1, 0xFF);
  EXPECT_EQ(target, Bytes(4, 9));
  m.SetSourceFlags(rfAlpha);  // alpha needs a fourth plane
  const void* three[] = {r.data(), g.data(), b.data()};
  m.TranslateTriplesSwapped(three, target.data(), 1, 0xFF);
  EXPECT_EQ(target, Bytes(4, 9));
  const void* missing[] = {r.data(), nullptr, b.data()};
  // Alpha has to be off again, or the three pointers would be refused for their number and the
  // null one would not be put to the test.
  m.SetSourceFlags({});
  m.TranslateTriplesSwapped(missing, target.data(), 1, 0xFF);
  EXPECT_EQ(target, Bytes(4, 9));
}

// Long planar rows cross the chunks in which planes are interleaved.
TEST(TranslateTriplesTest, LongPlanarRowMatchesInterleaved) {
  std::mt19937 random(3);
  for (std::uint8_t mask : {0xFF, 0xAA, 0x80, 0x55}) {
    for (unsigned s : {8u, 16u}) {
      SCOPED_TRACE(testing::Message() << "mask " << int(mask) << " bits " << s);
      const std::uint32_t count = 1000;
      const std::size_t sampleBytes = s / 8;
      Bytes interleaved(count * 4 * sampleBytes);
      for (auto& v : interleaved) v = static_cast<std::uint8_t>(random());
      std::array<Bytes, 4> planes;
      for (std::uint32_t p = 0; p < count; ++p)
        for (std::size_t k = 0; k < 4; ++k)
          for (std::size_t b = 0; b < sampleBytes; ++b)
            planes[k].push_back(interleaved[(p * 4 + k) * sampleBytes + b]);
      TColorManager m;
      m.SetSourceSampleBits(static_cast<std::uint8_t>(s));
      m.SetSourceFlags(rfAlpha | rfSwapBytes);
      m.SetTargetFlags(rfAlpha | rfGamma);
      // The same filler in both, so that pixels the mask skips compare equal.
      Bytes a(count * 4, 7), b(count * 4, 7);
      const void* one[] = {interleaved.data()};
      const void* four[] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
      m.TranslateTriplesSwapped(one, a.data(), count, mask);
      m.TranslateTriplesSwapped(four, b.data(), count, mask);
      EXPECT_EQ(a, b);
    }
  }
}

// Component rules on their own.
TEST(ComponentRules, Values) {
  TColorManager m;
  EXPECT_EQ(TColorManager::KeepByte(77), 77);
  EXPECT_EQ(TColorManager::KeepWord(0x1234), 0x1234);
  EXPECT_EQ(TColorManager::SwapWord(0x1234), 0x3412);
  EXPECT_EQ(m.GammaByte(128), 186);
  const std::pair<std::uint16_t, int> scaled[] = {{0xFFFF, 255}, {0xFF00, 254}, {0x8000, 127}, {0x00FF, 0}};
  for (auto [v, e] : scaled) {
    EXPECT_EQ(TColorManager::ScaleWord(v), e);
    // Swapping while scaling must equal scaling the machine-order word. The gamma variants look up
    // the byte already scaled: 0x8000 goes to 127 and then to entry 127 of the table.
    EXPECT_EQ(TColorManager::SwapScaleWord(TColorManager::SwapWord(v)), e);
    EXPECT_EQ(m.ScaleWordGamma(v), m.GammaTable()[e]);
    EXPECT_EQ(m.SwapScaleWordGamma(TColorManager::SwapWord(v)), m.GammaTable()[e]);
  }
  // Every word: the quotient of the product, not the high byte.
  for (unsigned v = 0; v <= 0xFFFF; ++v)
    ASSERT_EQ(TColorManager::ScaleWord(static_cast<std::uint16_t>(v)), v * 255 / 65535) << v;
}

// The settings of the PNG reader, for every colour type and depth: converting the seven
// Adam7 passes of a row into one scan line gives what converting the whole row gives.
struct PngSetting {
  const char* name;
  TColorLayout source;
  unsigned s;
  TColorLayout target;
  unsigned t;
  unsigned sourcePixelBits;  // bits of one source pixel
  unsigned targetPixelBits;
};

// Where the depths differ, samples are scaled: 2 bits go to 4 and 16 go to 8. Gray-alpha loses its
// alpha, so at 16 bits a pixel shrinks from 32 bits to 8.
const PngSetting kPngSettings[] = {
    {"gray 1", lyGray, 1, lyGray, 1, 1, 1},
    {"gray 2", lyGray, 2, lyGray, 4, 2, 4},
    {"gray 4", lyGray, 4, lyGray, 4, 4, 4},
    {"gray 8", lyGray, 8, lyGray, 8, 8, 8},
    {"gray 16", lyGray, 16, lyGray, 8, 16, 8},
    {"palette 1", lyIndexed, 1, lyIndexed, 1, 1, 1},
    {"palette 2", lyIndexed, 2, lyIndexed, 4, 2, 4},
    {"palette 4", lyIndexed, 4, lyIndexed, 4, 4, 4},
    {"palette 8", lyIndexed, 8, lyIndexed, 8, 8, 8},
    {"gray-alpha 8", lyGrayAlpha, 8, lyIndexed, 8, 16, 8},
    {"gray-alpha 16", lyGrayAlpha, 16, lyIndexed, 8, 32, 8},
    {"RGB 8", lyRGB, 8, lyBGR, 8, 24, 24},
    {"RGB 16", lyRGB, 16, lyBGR, 8, 48, 24},
    {"RGBA 8", lyRGBA, 8, lyBGRA, 8, 32, 32},
    {"RGBA 16", lyRGBA, 16, lyBGRA, 8, 64, 32},
};

// The Adam7 passes that touch a row, by row mod 8, and their masks.
const std::vector<std::uint8_t> kPassMasksOfRow[8] = {
    {0x80, 0x08, 0x22, 0x55}, {0xFF}, {0xAA, 0x55}, {0xFF},
    {0x88, 0x22, 0x55},       {0xFF}, {0xAA, 0x55}, {0xFF}};

// The masks of one row do not overlap and together make 0xFF, for example 80 + 08 + 22 + 55, so
// each pixel belongs to exactly one pass. A pixel that is missed or spilled onto a neighbour shows
// against the single full conversion.
TEST(PngRows, InterlacePassesFillTheRow) {
  std::mt19937 random(11);
  for (const PngSetting& p : kPngSettings) {
    SCOPED_TRACE(p.name);
    // At width 1 a pass such as 0x08 picks no pixel, and widths not divisible by 8 can leave a
    // partly used last byte at low depths.
    for (std::uint32_t width : {1u, 7u, 13u, 64u, 101u}) {
      TColorManager m;
      m.SetSourceLayout(p.source);
      m.SetTargetLayout(p.target);
      m.SetSourceSampleBits(static_cast<std::uint8_t>(p.s));
      m.SetTargetSampleBits(static_cast<std::uint8_t>(p.t));
      m.SetSourceFlags(rfSwapBytes);
      m.SetTargetFlags(rfGamma);
      const std::size_t sourceBytes = (width * p.sourcePixelBits + 7) / 8;
      const std::size_t targetBytes = (width * p.targetPixelBits + 7) / 8;
      Bytes row(sourceBytes);
      for (auto& b : row) b = static_cast<std::uint8_t>(random());
      Bytes whole(targetBytes, 0);
      m.ConvertPixelRow(row.data(), whole.data(), width, 0xFF);
      // A block copy also brings the spare bits of the last byte; passes leave them.
      const unsigned spare = static_cast<unsigned>(targetBytes * 8 - width * p.targetPixelBits);
      // Width 13 at 4 bits uses 52 of 56 bits, so 4 are spare and the last byte is masked with F0.
      whole.back() = static_cast<std::uint8_t>(whole.back() & (0xFF << spare));

      // Source pixel x as the pass rows hold them: the selected pixels, packed.
      const auto pixelBits = [&](std::uint32_t x, unsigned k) {
        // Bits count from the top of each byte: pixel 3 at 2 bits is bits 6 and 7, the lowest two
        // of byte 0.
        const std::size_t bit = std::size_t{x} * p.sourcePixelBits + k;
        return (row[bit / 8] >> (7 - bit % 8)) & 1;
      };
      for (const auto& passes : kPassMasksOfRow) {
        // Starts at zero for each row pattern, so a pixel that no pass writes cannot keep its
        // value from the pattern before.
        Bytes target(targetBytes, 0);
        for (std::uint8_t mask : passes) {
          Bytes passRow(sourceBytes, 0);
          std::size_t out = 0;
          for (std::uint32_t x = 0; x < width; ++x) {
            if (!(mask & (0x80 >> (x % 8)))) continue;
            // out advances only for picked pixels, which packs them without gaps. Copying single
            // bits serves all the pixel sizes in the table, from 1 to 64 bits.
            for (unsigned k = 0; k < p.sourcePixelBits; ++k, ++out)
              if (pixelBits(x, k)) passRow[out / 8] |= static_cast<std::uint8_t>(0x80 >> (out % 8));
          }
          // The target is not cleared between passes, so each pass has to leave the pixels of the
          // others alone.
          m.ConvertPixelRow(passRow.data(), target.data(), width, mask);
        }
        ASSERT_EQ(target, whole) << "width " << width;
      }
    }
  }
}

// Colour rows land in the bitmap's scan lines as blue, green, red (and alpha).
TEST(PngRows, ScanLinesOfTheBitmap) {
  TColorManager m;
  m.SetSourceFlags(rfSwapBytes);
  m.SetSourceSampleBits(16);
  TBitmap bitmap;
  // The converter names the format, so the scan line has the pixel size it will write. Format and
  // size must be set before ScanLine is asked for.
  bitmap.SetPixelFormat(m.TargetBitmapFormat());
  bitmap.SetSize(2, 1);
  // Two big-endian RGB pixels: FFFF 8000 0000 scales to 255, 127, 0 and 0000 0101 FFFF to 0, 1,
  // 255.
  const Bytes row = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0xFF, 0xFF};
  m.ConvertPixelRow(row.data(), bitmap.ScanLine(0), 2, 0xFF);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.Pixel(0, 0), RGBColor(255, 127, 0));
  EXPECT_EQ(bitmap.Pixel(1, 0), RGBColor(0, 1, 255));

  // 2-bit gray shown at 4 bits with the gray palette: levels 0, 85, 170, 255.
  TColorManager g;
  g.SetSourceLayout(lyGray);
  g.SetTargetLayout(lyGray);
  g.SetSourceSampleCount(1);
  g.SetTargetSampleCount(1);
  g.SetSourceSampleBits(2);
  g.SetTargetSampleBits(4);
  TBitmap gray;
  gray.SetPixelFormat(g.TargetBitmapFormat());
  // The row below holds the indices 0, 5, 10 and 15, and their colours come from this palette,
  // where index 5 is 85 and index 10 is 170.
  gray.SetPalette(g.BuildGrayPalette(false));
  gray.SetSize(4, 1);
  const std::uint8_t levels = 0x1B;
  g.ConvertPixelRow(&levels, gray.ScanLine(0), 4, 0xFF);
  EXPECT_EQ(gray.PixelFormat(), pf4bit);
  EXPECT_EQ(gray.Palette().size(), 16u);
  for (int x = 0; x < 4; ++x) {
    const std::uint8_t v = static_cast<std::uint8_t>(85 * x);
    EXPECT_EQ(gray.Pixel(x, 0), RGBColor(v, v, v)) << x;
  }
}

}  // namespace
}  // namespace morvane
