#include "platform/console_output.h"

namespace qftp::platform {

// A Linux program always has its standard streams.
void ConnectConsole(bool /*create*/) {}

}  // namespace qftp::platform
