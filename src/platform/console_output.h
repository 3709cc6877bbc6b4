// Standard output for the console mode. On Windows the program is a window
// program with no console of its own, so --console, --help and --version
// would print nowhere without this; on Linux there is nothing to do.
#pragma once

namespace qftp::platform {

// Leaves standard output and error alone when they already lead somewhere (a
// pipe, a file, a terminal); otherwise joins the console the program was
// started from, and with `create` set opens one of its own when there is
// none to join. Call on the main thread before anything is printed.
void ConnectConsole(bool create);

}  // namespace qftp::platform
