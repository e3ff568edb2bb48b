#pragma once

// Memory for large pictures and the buffers that hold them whole. Fresh memory is costly
// on virtual machines: every first touch of a 4 KiB page traps into the system. Blocks of
// kLargeBlockMin bytes and more are therefore mapped on their own and filled by the system
// in one call before they are handed out; from 2 MiB on they are aligned to 2 MiB and
// marked for transparent huge pages, so that most of them comes 2 MiB at a time. Smaller
// blocks come from the heap. Fresh blocks read as zero.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvane {

inline constexpr std::size_t kLargeBlockMin = std::size_t{256} << 10;

struct TLargeBlockFree {
  std::size_t Mapped = 0;  // bytes mapped; 0: the block came from the heap
  void operator()(std::uint8_t* p) const noexcept;
};

using TLargeBlock = std::unique_ptr<std::uint8_t[], TLargeBlockFree>;

// size bytes (at least 1), zero-filled; throws std::bad_alloc when none can be had.
TLargeBlock AllocateLargeBlock(std::size_t size);

// What frees a block that AllocateLargeBlock gave for size bytes, for callers that hold
// the bare pointer and know the size (a C library's allocator).
TLargeBlockFree LargeBlockFreeFor(std::size_t size);

}  // namespace morvane
