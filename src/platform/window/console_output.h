// The console of the Windows program. It is a console program, so that
// Ctrl+C and closing the console stop the console mode, and its output can
// be redirected; started from the desktop it gets a console of its own, which
// the window mode gives up again. On Linux there is nothing to do.
#pragma once

namespace qftp::platform {

// Closes the console when no other program shares it (it was made for this
// one); a console the program was started from stays. Main thread only.
void GiveUpOwnConsole();

}  // namespace qftp::platform
