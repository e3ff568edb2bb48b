#include "LargeBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace morvane {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void TLargeBlockFree::operator()(std::uint8_t* p) const noexcept {
  if (!p) return;
  if (Mapped == 0) {
    delete[] p;
    return;
  }
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, Mapped);
#endif
  munmap(p, Mapped);
}

TLargeBlock AllocateLargeBlock(std::size_t size) {
  if (size < kLargeBlockMin) return TLargeBlock(new std::uint8_t[size == 0 ? 1 : size](), TLargeBlockFree{});

  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = RoundUp(size, page);
  if (length < size || length > SIZE_MAX - kHugePage) throw std::bad_alloc();
  // Map 2 MiB more than needed and give back what lies outside the aligned block.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));

  auto* block = reinterpret_cast<std::uint8_t*>(aligned);
  // Without huge pages (not built in, or switched off) the block is still good memory.
  (void)madvise(block, length, MADV_HUGEPAGE);
#if defined(__SANITIZE_ADDRESS__)
  // Reads and writes past the requested size are faults, as on the heap.
  ASAN_POISON_MEMORY_REGION(block + size, length - size);
#endif
  return TLargeBlock(block, TLargeBlockFree{length});
}

}  // namespace morvane
