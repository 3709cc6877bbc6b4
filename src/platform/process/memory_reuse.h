// How the program's heap treats memory it frees. A listing of a large folder
// builds tens of megabytes of items, names and text on its session's thread
// and frees them at the end; handing that memory back to the system at once
// makes the next listing fault every page in again, which costs more than
// building the listing itself. So the heap keeps it, and the program hands
// it back in one go once listings have stopped for a while, or at the latest
// some seconds later under a steady load.
#pragma once

#include <memory>
#include <vector>

namespace qftp::platform {

// Keeps freed heap memory (up to a bound) for the next allocations instead of
// returning it to the system at once, and serves large blocks from the heap
// rather than from a mapping of their own that is unmapped on free. Threads
// share a few heaps instead of up to eight per core, so that what one
// session freed is at hand for the next. Call once at program start, before
// other threads run.
void KeepFreedMemoryForReuse();

// A block of the heap of the thread that made it. Each thread may have a
// heap of its own, whose free memory at the top only a free() in that heap
// gives back: ReturnFreedMemory frees these blocks for that. Move-only.
class HeapHandle {
 public:
  HeapHandle() = default;
  // A block of the calling thread's heap.
  static HeapHandle OfThisThread();

 private:
  friend void ReturnFreedMemory(std::vector<HeapHandle> heaps);
  std::unique_ptr<unsigned char[]> block_;
};

// Returns the heap's free memory to the system now, whatever
// KeepFreedMemoryForReuse kept: the whole free pages between blocks in use
// in every thread's heap, the free top of the main heap, and that of the
// heaps of `heaps`, which are freed. Blocks in use stay where they are.
// Other threads may use the heap meanwhile; one thread at a time may call
// this, as it changes the heap's settings for the while. It takes some
// milliseconds after a large listing, while each heap is locked in turn.
void ReturnFreedMemory(std::vector<HeapHandle> heaps);

}  // namespace qftp::platform
