#include "LargeBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace morvane {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Maps length bytes, aligned to 2 MiB (mapping 2 MiB more and giving back what lies
// outside the aligned block); nullptr when the system has none.
void* MapAligned(std::size_t length) {
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  return reinterpret_cast<void*>(aligned);
}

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

TLargeBlockFree LargeBlockFreeFor(std::size_t size) {
  if (size < kLargeBlockMin) return TLargeBlockFree{};
  return TLargeBlockFree{RoundUp(size, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))};
}

TLargeBlock AllocateLargeBlock(std::size_t size) {
  if (size < kLargeBlockMin) return TLargeBlock(new std::uint8_t[size == 0 ? 1 : size](), TLargeBlockFree{});

  const std::size_t length = LargeBlockFreeFor(size).Mapped;
  if (length < size || length > SIZE_MAX - kHugePage) throw std::bad_alloc();
  void* block = nullptr;
  if (length >= kHugePage) {
    block = MapAligned(length);
    // Without huge pages (not built in, or switched off) the block is still good memory.
    if (block) (void)madvise(block, length, MADV_HUGEPAGE);
  } else {
    block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) block = nullptr;
  }
  if (!block) throw std::bad_alloc();
  // Every page now, in one call; an older system without it faults them in as touched.
  (void)madvise(block, length, MADV_POPULATE_WRITE);
  auto* bytes = static_cast<std::uint8_t*>(block);
#if defined(__SANITIZE_ADDRESS__)
  // Reads and writes past the requested size are faults, as on the heap.
  ASAN_POISON_MEMORY_REGION(bytes + size, length - size);
#endif
  return TLargeBlock(bytes, TLargeBlockFree{length});
}

}  // namespace morvane
