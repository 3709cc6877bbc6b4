#include "platform/memory_reuse.h"

namespace qftp::platform {

// Left to the Windows heap's own policy, which has no such settings.
void KeepFreedMemoryForReuse() {}

}  // namespace qftp::platform
