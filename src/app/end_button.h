// What "End" (and closing the window) does: stop serving, then close.
#pragma once

#include "app/form.h"
#include "platform/fltk_window.h"

namespace qftp::app {

// Window thread. `window` and `form` must outlive the window's loop. Only
// binaries that link the window library may use this.
void ConnectEndButton(platform::MainWindow& window, TForm1& form);

}  // namespace qftp::app
