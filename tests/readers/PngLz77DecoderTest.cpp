// The zlib adapter of the PNG reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "GraphicCompression.h"
#include "PngTestEncoder.h"

namespace morvane {
namespace {

using pngtest::Bytes;

// ---------------------------------------------------------------------------------------
// TLZ77Decoder

TEST(Lz77Decoder, InflatesInPiecesAndAdvancesPositions) {
  // The pattern repeats only after 256 bytes, because 7 is odd, so a row written at the wrong
  // offset shows up in the final comparison.
  Bytes raw(1000);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
  Bytes z = pngtest::Deflate(raw);
  TLZ77Decoder d(Z_PARTIAL_FLUSH, false);
  EXPECT_EQ(d.LastResult(), Z_OK);
  d.DecodeInit();
  Bytes out(raw.size());
  std::uint8_t* src = z.data();
  std::uint8_t* dst = out.data();
  // Input one byte at a time, output in rows of 100.
  std::size_t produced = 0;
  // The 1000 bytes come out as ten rows of 100. Both pointers carry over from one call to the next
  // because Decode advances them itself, and the inner loop calls again until the row is full or
  // the result is no longer Z_OK.
  while (produced < raw.size()) {
    std::uint8_t* rowEnd = out.data() + produced + 100;
    while (dst < rowEnd && d.LastResult() == Z_OK) {
      const auto left = static_cast<std::int32_t>(z.data() + z.size() - src);
      d.Decode(src, dst, std::min(left, 1), static_cast<std::int32_t>(rowEnd - dst));
    }
    produced = static_cast<std::size_t>(dst - out.data());
  }
  EXPECT_EQ(out, raw);
  // The check value may still be pending; feed the rest.
  while (d.LastResult() == Z_OK && src < z.data() + z.size())
    d.Decode(src, dst, static_cast<std::int32_t>(z.data() + z.size() - src), 1);
  EXPECT_EQ(d.LastResult(), Z_STREAM_END);
  EXPECT_EQ(d.InputLeft(), 0u);
  EXPECT_EQ(src, z.data() + z.size());
  d.DecodeEnd();
}

TEST(Lz77Decoder, EndedStreamIsNotInflatedAgain) {
  Bytes raw(10, 42);
  Bytes z = pngtest::Deflate(raw);
  TLZ77Decoder d(Z_PARTIAL_FLUSH, false);
  d.DecodeInit();
  Bytes out(20, 0);
  std::uint8_t* src = z.data();
  std::uint8_t* dst = out.data();
  // The stream holds 10 bytes and the buffer has room for 20, so the end is reached in one call
  // with 10 bytes of room left.
  d.Decode(src, dst, static_cast<std::int32_t>(z.size()), 20);
  ASSERT_EQ(d.LastResult(), Z_STREAM_END);
  EXPECT_EQ(d.OutputLeft(), 10u);
  // A further call takes the input count but leaves output, positions and result.
  Bytes more(5, 1);
  std::uint8_t* src2 = more.data();
  std::uint8_t* dst2 = out.data() + 10;
  d.Decode(src2, dst2, 5, 3);
  EXPECT_EQ(d.LastResult(), Z_STREAM_END);
  // InputLeft takes the 5 of this call, while OutputLeft keeps the 10 from the call before instead
  // of the 3 passed now.
  EXPECT_EQ(d.InputLeft(), 5u);
  EXPECT_EQ(d.OutputLeft(), 10u);
  EXPECT_EQ(src2, more.data());
  EXPECT_EQ(dst2, out.data() + 10);
  d.DecodeEnd();
}

TEST(Lz77Decoder, CorruptDataGivesAnErrorResult) {
  // 0x78 0x9C is a valid zlib header. The low three bits of the next 0xFF announce a final block
  // of the reserved type, which inflate rejects.
  Bytes bad = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
  TLZ77Decoder d(Z_PARTIAL_FLUSH, false);
  d.DecodeInit();
  Bytes out(16);
  std::uint8_t* src = bad.data();
  std::uint8_t* dst = out.data();
  d.Decode(src, dst, static_cast<std::int32_t>(bad.size()), 16);
  EXPECT_LT(d.LastResult(), 0);
  // The adapter can be ended and dropped after an error.
  d.DecodeEnd();
}

TEST(Lz77Decoder, ResetEachCallStartsAfreshEveryTime) {
  Bytes raw(5, 9);
  Bytes z = pngtest::Deflate(raw);
  // With true as the second argument each call begins a new stream. With false the second round
  // would meet an ended stream and leave its output at zero.
  TLZ77Decoder d(Z_PARTIAL_FLUSH, true);
  d.DecodeInit();
  for (int round = 0; round < 2; ++round) {
    Bytes out(5, 0);
    std::uint8_t* src = z.data();
    std::uint8_t* dst = out.data();
    d.Decode(src, dst, static_cast<std::int32_t>(z.size()), 5);
    EXPECT_EQ(out, raw);
  }
  d.DecodeEnd();
}

TEST(Lz77Decoder, EncodeDoesNothing) {
  TLZ77Decoder d(Z_PARTIAL_FLUSH, false);
  std::uint32_t stored = 77;
  std::uint8_t a = 1, b = 2;
  // The stored size keeps its starting value of 77, so a caller can't read it as the length of
  // encoded data.
  d.Encode(&a, &b, 1, stored);
  EXPECT_EQ(stored, 77u);
  EXPECT_EQ(b, 2);
}

}  // namespace
}  // namespace morvane
