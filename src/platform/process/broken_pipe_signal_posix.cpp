#include <signal.h>

#include "platform/process/broken_pipe_signal.h"

namespace qftp::platform {

void IgnoreBrokenPipeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  // Cannot fail for SIGPIPE with a valid action.
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace qftp::platform
