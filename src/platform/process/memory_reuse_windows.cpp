#include <malloc.h>

#include "platform/process/memory_reuse.h"

namespace qftp::platform {

// Left to the Windows heap's own policy, which has no such settings.
void KeepFreedMemoryForReuse() {}

// The C library's heap is one for all threads here: nothing to hold.
HeapHandle HeapHandle::OfThisThread() {
  return {};
}

// Compacts the C library's heap: coalesces its free blocks and decommits the
// large free ones. The heap gives back large blocks on its own, so this
// mostly reaches what many small blocks left.
void ReturnFreedMemory(std::vector<HeapHandle> /*heaps*/) {
  _heapmin();
}

}  // namespace qftp::platform
