// TGIFLZWDecoder: round trips through a small encoder and hand-made code streams for the
// corner cases of the GIF code stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "GraphicCompression.h"
#include "GifLzwTestCodec.h"

namespace morvane {
namespace {

using testing::LzwEncode;
using testing::TCodeWriter;
using testing::TTrackingCodeWriter;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCanary = 0xA5;

// Decodes into a destination of `capacity` bytes (filled with the canary) and answers it.
Bytes DecodeInto(std::uint8_t minCodeSize, Bytes packed, std::int32_t unpacked, std::size_t capacity,
                 std::int32_t packedSize = -1, bool tellCapacity = true) {
  Bytes out(capacity, kCanary);
  TGIFLZWDecoder decoder(minCodeSize);
  if (tellCapacity) decoder.SetDestinationCapacity(static_cast<std::int64_t>(capacity));
  std::uint8_t* src = packed.data();
  std::uint8_t* dst = out.data();
  std::uint8_t* const src0 = src;
  std::uint8_t* const dst0 = dst;
  decoder.Decode(src, dst, packedSize < 0 ? static_cast<std::int32_t>(packed.size()) : packedSize, unpacked);
  EXPECT_EQ(src, src0) << "the source pointer stays where it was";
  EXPECT_EQ(dst, dst0) << "the destination pointer stays where it was";
  return out;
}

Bytes Decode(std::uint8_t minCodeSize, const Bytes& packed, std::size_t unpacked) {
  Bytes out = DecodeInto(minCodeSize, packed, static_cast<std::int32_t>(unpacked), unpacked);
  return out;
}

Bytes RandomData(std::size_t n, unsigned alphabet, unsigned seed, unsigned runBias = 0) {
  std::mt19937 rng(seed);
  Bytes d(n);
  std::uint8_t last = 0;
  for (auto& b : d) {
    if (runBias && rng() % runBias != 0) {
      b = last;
    } else {
      b = static_cast<std::uint8_t>(rng() % alphabet);
      last = b;
    }
  }
  return d;
}

struct RoundTripCase {
  unsigned minCodeSize;
  unsigned alphabet;
  unsigned runBias;  // 0: uniform noise; n: a new value one time in n (long strings)
  bool leadingClear;
};

class GifLzwRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Enough data to fill the table several times, so every width change and the clear
// after a full table are crossed.
TEST_P(GifLzwRoundTrip, DecodesWhatTheEncoderWrote) {
  const auto& c = GetParam();
  const Bytes data = RandomData(60000, c.alphabet, 7 + c.minCodeSize, c.runBias);
  const Bytes packed = LzwEncode(data, c.minCodeSize, c.leadingClear);
  EXPECT_EQ(Decode(static_cast<std::uint8_t>(c.minCodeSize), packed, data.size()), data);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GifLzwRoundTrip,
    ::testing::Values(RoundTripCase{2, 2, 0, true}, RoundTripCase{2, 4, 0, false},
                      RoundTripCase{3, 8, 5, true}, RoundTripCase{4, 16, 0, true}, RoundTripCase{5, 32, 3, true},
                      RoundTripCase{6, 64, 0, true}, RoundTripCase{7, 128, 9, false},
                      RoundTripCase{8, 256, 0, true}, RoundTripCase{8, 256, 4, true},
                      RoundTripCase{8, 3, 40, true}, RoundTripCase{9, 256, 2, true},
                      RoundTripCase{11, 256, 0, true}));

TEST(GifLzwDecoder, CodeEqualToNextFreeRepeatsThePreviousStringAndItsFirstByte) {
  // Minimum code size 2: clear 4, end 5, first free 6, 3-bit codes.
  TCodeWriter w;
  for (unsigned code : {4u, 1u, 6u, 6u + 1, 5u}) w.Put(code, 3);
  // 1 | 1 1 (entry 6) | 1 1 1 (entry 7 = 6 + 1)
  EXPECT_EQ(Decode(2, w.Finish(), 6), (Bytes{1, 1, 1, 1, 1, 1}));
}

TEST(GifLzwDecoder, RootsAreSetUpWithoutALeadingClearCode) {
  TCodeWriter w;
  for (unsigned code : {3u, 0u, 6u, 5u}) w.Put(code, 3);
  EXPECT_EQ(DecodeInto(2, w.Finish(), 4, 5), (Bytes{3, 0, 3, 0, kCanary}));
}

TEST(GifLzwDecoder, MinimumCodeSizeEightWidensAt511And1023And2047AndStopsAt12Bits) {
  TTrackingCodeWriter w(8);
  w.Clear();
  EXPECT_EQ(w.Width(), 9u);
  Bytes expected;
  // Roots only: every code after the first stores one entry.
  unsigned i = 0;
  std::vector<std::pair<unsigned, unsigned>> widthAtEntry;  // (next free, width) seen
  while (w.NextFree() < 4095) {
    const unsigned before = w.NextFree();
    w.String(i % 256);
    expected.push_back(static_cast<std::uint8_t>(i % 256));
    if (before == 511 || before == 1023 || before == 2047) widthAtEntry.push_back({before, w.Width()});
    ++i;
  }
  EXPECT_EQ(widthAtEntry, (std::vector<std::pair<unsigned, unsigned>>{{511, 10}, {1023, 11}, {2047, 12}}));
  // Table full: more codes stay at 12 bits and keep rewriting entry 4095.
  for (unsigned k = 0; k < 5; ++k) {
    w.String(7);
    expected.push_back(7);
  }
  EXPECT_EQ(w.Width(), 12u);
  w.Clear();
  w.String(9);  // 9 bits again after the clear
  expected.push_back(9);
  w.End();
  EXPECT_EQ(Decode(8, w.Finish(), expected.size()), expected);
}

TEST(GifLzwDecoder, FullTableRewritesEntry4095WithEveryCode) {
  TTrackingCodeWriter w(8);
  w.Clear();
  Bytes expected;
  for (unsigned i = 0; w.NextFree() < 4095; ++i) {
    w.String(i % 200);
    expected.push_back(static_cast<std::uint8_t>(i % 200));
  }
  w.String(10);  // entry 4095 = <previous root> 10
  w.String(20);  // entry 4095 = 10 20
  expected.insert(expected.end(), {10, 20});
  // 4095 is the next free code: the previous string (20) and its first byte.
  w.String(4095);
  expected.insert(expected.end(), {20, 20});
  // Entry 4095 now holds 20 20; the previous code is 4095 itself.
  w.String(4095);
  expected.insert(expected.end(), {20, 20, 20});
  w.String(4095);
  expected.insert(expected.end(), {20, 20, 20, 20});
  w.End();
  EXPECT_EQ(Decode(8, w.Finish(), expected.size()), expected);
}

TEST(GifLzwDecoder, CodeAboveNextFreeIsDroppedAndDecodingGoesOn) {
  TCodeWriter w;
  // clear, 1, then 7 while the next free code is 6: dropped; then 2 and 6 (= 1 2).
  for (unsigned code : {4u, 1u, 7u, 2u, 6u, 5u}) w.Put(code, 3);
  w.Put(0, 8);  // a byte more: codes after a dropped one wait for the next byte
  EXPECT_EQ(Decode(2, w.Finish(), 4), (Bytes{1, 2, 1, 2}));
}

TEST(GifLzwDecoder, EndCodeOnlyInterruptsTheCurrentByte) {
  TCodeWriter w;
  for (unsigned code : {4u, 1u, 5u, 2u, 3u, 5u}) w.Put(code, 3);
  w.Put(0, 16);
  EXPECT_EQ(Decode(2, w.Finish(), 3), (Bytes{1, 2, 3}));
}

TEST(GifLzwDecoder, FirstCodeAfterClearThatNamesNoStringIsDropped) {
  TCodeWriter w;
  for (unsigned code : {4u, 6u, 2u, 5u}) w.Put(code, 3);
  w.Put(0, 8);
  EXPECT_EQ(Decode(2, w.Finish(), 1), (Bytes{2}));
}

// Entries keep what earlier strings wrote across a clear: the first code after it may
// name one, and then writes that entry's last byte.
TEST(GifLzwDecoder, FirstCodeAfterClearNamingAnEntryWrittenBeforeItWritesItsLastByte) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> codes;  // (code, width)
    Bytes expected;
  };
  const Case cases[] = {
      // 1 | 2 (entry 6 = 1 2) | clear | 6: its last byte 2 | 3 (entry 6 = 2 3) | 6 = 2 3
      {"then a root", {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {6, 3}, {3, 3}, {6, 3}, {5, 4}}, {1, 2, 2, 3, 2, 3}},
      // ... | clear | 6: 2 | 6 again, the next free code: the entry's string 1 2 and the
      // byte remembered, 2 | then 6 (entry 6 = 2 1) = 2 1
      {"then the next free code", {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {6, 3}, {6, 3}, {6, 3}, {5, 4}},
       {1, 2, 2, 1, 2, 2, 2, 1}},
  };
  for (const auto& c : cases) {
    TCodeWriter w;
    for (const auto& [code, width] : c.codes) w.Put(code, width);
    w.Put(0, 8);
    EXPECT_EQ(Decode(2, w.Finish(), c.expected.size()), c.expected) << c.name;
  }
}

TEST(GifLzwDecoder, NothingIsReadOrWrittenForZeroSizes) {
  const Bytes packed = LzwEncode({1, 2, 3}, 2);
  EXPECT_EQ(DecodeInto(2, packed, 0, 8), Bytes(8, kCanary));
  EXPECT_EQ(DecodeInto(2, packed, 3, 8, 0), Bytes(8, kCanary));
  EXPECT_EQ(DecodeInto(2, packed, -5, 8, -1), Bytes(8, kCanary));
}

TEST(GifLzwDecoder, ReadsNoMoreThanThePackedSize) {
  const Bytes data = RandomData(400, 4, 3);
  const Bytes packed = LzwEncode(data, 2);
  const Bytes out = DecodeInto(2, packed, 400, 400, 10);
  // Ten bytes of 3- and 4-bit codes give a few dozen pixels at most; the rest is untouched.
  EXPECT_EQ(out[399], kCanary);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, data.begin()));
}

TEST(GifLzwDecoder, CodesOfTheLastByteAreWrittenAfterTheWantedCountIsReached) {
  // Minimum code size 1: 2-bit codes (clear 2, end 3); one byte holds four codes.
  TCodeWriter w;
  for (unsigned code : {2u, 1u, 0u, 1u}) w.Put(code, 2);
  for (unsigned code : {0u, 0u, 0u, 0u}) w.Put(code, 3);
  const Bytes packed = w.Finish();
  // Room beyond the wanted byte: the whole first byte's codes are written, nothing more.
  EXPECT_EQ(DecodeInto(1, packed, 1, 6), (Bytes{1, 0, 1, kCanary, kCanary, kCanary}));
  // Without a capacity the wanted size is the end of the destination.
  EXPECT_EQ(DecodeInto(1, packed, 1, 6, -1, false), (Bytes{1, kCanary, kCanary, kCanary, kCanary, kCanary}));
}

TEST(GifLzwDecoder, StringsAreCutAtTheEndOfTheDestination) {
  const Bytes data(3000, 1);  // long strings of one value
  const Bytes packed = LzwEncode(data, 2);
  for (std::size_t capacity : {1u, 2u, 100u, 2999u}) {
    Bytes out(capacity + 16, kCanary);
    TGIFLZWDecoder decoder(2);
    decoder.SetDestinationCapacity(static_cast<std::int64_t>(capacity));
    Bytes in = packed;
    std::uint8_t* src = in.data();
    std::uint8_t* dst = out.data();
    decoder.Decode(src, dst, static_cast<std::int32_t>(in.size()), static_cast<std::int32_t>(capacity));
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(out[i], 1) << capacity << " at " << i;
    for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kCanary) << capacity << " at " << i;
  }
}

TEST(GifLzwDecoder, MinimumCodeSizesAbove11DecodeNothing) {
  for (std::uint8_t size : {12, 13, 200, 255}) {
    TCodeWriter w;
    for (int i = 0; i < 64; ++i) w.Put(static_cast<unsigned>(i * 37), 13);
    EXPECT_EQ(DecodeInto(size, w.Finish(), 50, 50), Bytes(50, kCanary)) << int{size};
  }
}

TEST(GifLzwDecoder, EndCodesPilingUpInTheBitBufferStayBounded) {
  // 3-bit end codes: each byte adds 8 bits but only one code is taken from it.
  TCodeWriter w;
  w.Put(4, 3);
  for (int i = 0; i < 4000; ++i) w.Put(5, 3);
  Bytes packed = w.Finish();
  const Bytes out = DecodeInto(2, packed, 16, 16);
  for (std::uint8_t b : out) EXPECT_TRUE(b == kCanary || b < 4);
  // Data after such a run still decodes to values of the table.
  Bytes more = packed;
  const Bytes tail = LzwEncode(RandomData(500, 4, 11), 2);
  more.insert(more.end(), tail.begin(), tail.end());
  const Bytes out2 = DecodeInto(2, more, 500, 600);
  for (std::uint8_t b : out2) EXPECT_TRUE(b == kCanary || b < 4);
}

TEST(GifLzwDecoder, RandomCodeStreamsStayInsideTheDestination) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    const auto minCodeSize = static_cast<std::uint8_t>(rng() % 13);
    Bytes packed(rng() % 3000);
    for (auto& b : packed) b = static_cast<std::uint8_t>(rng());
    const std::size_t unpacked = rng() % 5000;
    const std::size_t capacity = unpacked + rng() % 64;
    Bytes out(capacity + 32, kCanary);
    TGIFLZWDecoder decoder(minCodeSize);
    decoder.SetDestinationCapacity(static_cast<std::int64_t>(capacity));
    std::uint8_t* src = packed.data();
    std::uint8_t* dst = out.data();
    decoder.Decode(src, dst, static_cast<std::int32_t>(packed.size()), static_cast<std::int32_t>(unpacked));
    for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kCanary);
  }
}

TEST(GifLzwDecoder, EncodingAndTheInitAndEndCallsDoNothing) {
  TGIFLZWDecoder decoder(8);
  Bytes a{1, 2, 3}, b(3, 0);
  std::uint32_t stored = 77;
  decoder.DecodeInit();
  decoder.DecodeEnd();
  decoder.EncodeInit();
  decoder.Encode(a.data(), b.data(), 3, stored);
  decoder.EncodeEnd();
  EXPECT_EQ(b, Bytes(3, 0));
  EXPECT_EQ(stored, 77u);
  EXPECT_EQ(decoder.MinCodeSize(), 8);
}

}  // namespace
}  // namespace morvane
