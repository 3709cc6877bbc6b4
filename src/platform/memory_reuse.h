// How the program's heap treats memory it frees. A listing of a large folder
// builds tens of megabytes of items, names and text on its session's thread
// and frees them at the end; handing that memory back to the system at once
// makes the next listing fault every page in again, which costs more than
// building the listing itself.
#pragma once

namespace qftp::platform {

// Keeps freed heap memory (up to a bound) for the next allocations instead of
// returning it to the system at once, and serves large blocks from the heap
// rather than from a mapping of their own that is unmapped on free. Call once
// at program start, before other threads run.
void KeepFreedMemoryForReuse();

}  // namespace qftp::platform
