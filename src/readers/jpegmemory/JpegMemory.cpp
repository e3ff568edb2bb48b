// libjpeg's system-dependent memory functions, in place of the library's own (plain
// malloc and free): large objects of a megabyte and more, such as a progressive picture's
// coefficient buffers, come from LargeBlock, which the system fills 2 MiB at a time.
// Linked only into a program that links libjpeg's static archive, where these
// definitions take the place of the archive's.
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "LargeBlock.h"

struct backing_store_struct;

extern "C" {

void* jpeg_get_small(j_common_ptr, size_t sizeofobject) { return std::malloc(sizeofobject); }

void jpeg_free_small(j_common_ptr, void* object, size_t) { std::free(object); }

void* jpeg_get_large(j_common_ptr, size_t sizeofobject) {
  if (sizeofobject < morvane::kLargeBlockMin) return std::malloc(sizeofobject);
  try {
    return morvane::AllocateLargeBlock(sizeofobject).release();
  } catch (...) {
    return nullptr;  // libjpeg reports it as out of memory
  }
}

void jpeg_free_large(j_common_ptr, void* object, size_t sizeofobject) {
  if (sizeofobject < morvane::kLargeBlockMin) {
    std::free(object);
    return;
  }
  morvane::LargeBlockFreeFor(sizeofobject)(static_cast<std::uint8_t*>(object));
}

// Everything the picture may use up to the decompressor's max_memory_to_use, when set;
// beyond it libjpeg would need a backing store, which there is none of.
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t max_bytes_needed, size_t already_allocated) {
  const auto limit = static_cast<size_t>(cinfo->mem->max_memory_to_use);
  if (limit == 0) return max_bytes_needed;
  return limit > already_allocated ? limit - already_allocated : 0;
}

void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) { ERREXIT(cinfo, JERR_NO_BACKING_STORE); }

long jpeg_mem_init(j_common_ptr) { return 0; }

void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
