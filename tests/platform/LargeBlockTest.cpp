// Blocks for large pictures: large blocks are mapped, from 2 MiB on starting on a 2 MiB
// boundary; small ones come from the heap; all read as zero and can be written to their
// last byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "LargeBlock.h"

using namespace morvane;

TEST(LargeBlock, FreshBlocksReadAsZeroAndHoldTheirSize) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct TCase {
    std::size_t size;
    bool mapped, aligned;
  };
  const TCase cases[] = {{0, false, false},
                         {1, false, false},
                         {kLargeBlockMin - 1, false, false},
                         {kLargeBlockMin, true, false},
                         {2 * kMiB - 1, true, false},
                         {2 * kMiB, true, true},
                         {2 * kMiB + 1, true, true},
                         {37748736 + 3072, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TLargeBlock block = AllocateLargeBlock(c.size);
    ASSERT_NE(block.get(), nullptr);
    EXPECT_EQ(block.get_deleter().Mapped != 0, c.mapped);
    EXPECT_EQ(block.get_deleter().Mapped, LargeBlockFreeFor(c.size).Mapped);
    if (c.mapped) {
      EXPECT_GE(block.get_deleter().Mapped, c.size);
    }
    if (c.aligned) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % (2 * kMiB), 0u);
    }
    const std::size_t n = c.size == 0 ? 1 : c.size;
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < n; i += 4093) nonZero += block[i] != 0;
    nonZero += block[n - 1] != 0;
    EXPECT_EQ(nonZero, 0u);
    block[0] = 1;
    block[n - 1] = 2;
    EXPECT_EQ(block[n - 1], 2);
  }
}
