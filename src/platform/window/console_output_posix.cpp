#include "platform/window/console_output.h"

namespace qftp::platform {

// A Linux program gets no console of its own to give up.
void GiveUpOwnConsole() {}

}  // namespace qftp::platform
