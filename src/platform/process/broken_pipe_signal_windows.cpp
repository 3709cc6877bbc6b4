#include "platform/process/broken_pipe_signal.h"

namespace qftp::platform {

// Writes to a vanished peer fail with an error here already.
void IgnoreBrokenPipeSignal() {}

}  // namespace qftp::platform
