#include <algorithm>
#include <thread>

#include "platform/process/memory_reuse.h"

// Names the C library, and so whether its heap takes the settings below.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qftp::platform {

namespace {

// The free memory a heap keeps at its top before it gives any back: more
// than a listing of 100,000 entries needs, so memory once needed stays at
// hand.
constexpr int kKeptFree = 64 << 20;
// What it keeps while the memory goes back (the library's own default).
constexpr int kKeptWhileReturning = 128 << 10;
// Freeing a block this large makes the library look at its heap's top (from
// 64 KiB on); below the library's default size from which blocks are mapped
// on their own (128 KiB), so that it comes from the heap whatever the
// settings.
constexpr std::size_t kHandleSize = 96 << 10;

}  // namespace

void KeepFreedMemoryForReuse() {
#ifdef __GLIBC__
  // Threads share one heap per core, at least two and at most four. The
  // library's own bound is eight per core: hundreds of sessions spread over
  // that many heaps, each keeping what its threads freed, held tens of MiB.
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
  // Blocks below this come from the heap (the largest value the library
  // accepts); larger ones are mapped on their own.
  constexpr int kLargestFromHeap = 32 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kKeptFree);
  ::mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
#endif
}

HeapHandle HeapHandle::OfThisThread() {
  HeapHandle handle;
  // Left unwritten: only its header page is touched.
  handle.block_ = std::make_unique_for_overwrite<unsigned char[]>(kHandleSize);
  return handle;
}

void ReturnFreedMemory(std::vector<HeapHandle> heaps) {
#ifdef __GLIBC__
  // malloc_trim hands back the whole free pages between blocks in use in
  // every heap, but the free top of the main heap alone; a thread heap's top
  // goes back when a large block of it is freed while the threshold is low.
  ::mallopt(M_TRIM_THRESHOLD, kKeptWhileReturning);
  heaps.clear();
  ::malloc_trim(0);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFree);
#else
  heaps.clear();
#endif
}

}  // namespace qftp::platform
