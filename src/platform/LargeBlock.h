#pragma once

// Memory for large pictures and the buffers that hold them whole. Blocks of
// kLargeBlockMin bytes and more are mapped on their own, aligned to 2 MiB, and marked for
// transparent huge pages: a fresh block is then faulted in 2 MiB at a time instead of
// 4 KiB, which on virtual machines costs a fraction. Smaller blocks come from the heap.
// Fresh blocks read as zero.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvane {

inline constexpr std::size_t kLargeBlockMin = std::size_t{1} << 20;

struct TLargeBlockFree {
  std::size_t Mapped = 0;  // bytes mapped; 0: the block came from the heap
  void operator()(std::uint8_t* p) const noexcept;
};

using TLargeBlock = std::unique_ptr<std::uint8_t[], TLargeBlockFree>;

// size bytes (at least 1), zero-filled; throws std::bad_alloc when none can be had.
TLargeBlock AllocateLargeBlock(std::size_t size);

}  // namespace morvane
