#include "platform/memory_reuse.h"

// Names the C library, and so whether its heap takes the settings below.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qftp::platform {

void KeepFreedMemoryForReuse() {
#ifdef __GLIBC__
  // The free memory a heap keeps before it gives any back: more than a
  // listing of 100,000 entries needs, so memory once needed stays at hand.
  constexpr int kKeptFree = 64 << 20;
  // Blocks below this come from the heap (the largest value the library
  // accepts); larger ones are mapped on their own.
  constexpr int kLargestFromHeap = 32 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kKeptFree);
  ::mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
#endif
}

}  // namespace qftp::platform
