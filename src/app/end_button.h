// What "End" (and closing the window) does: stop serving, then close.
#pragma once

#include "app/drop_box_server.h"
#include "platform/window/main_window.h"

namespace qftp::app {

// Window thread. `window` and `drop_box` must outlive the window's loop. Only
// binaries that link the window library may use this.
void ConnectEndButton(platform::MainWindow& window, DropBoxServer& drop_box);

}  // namespace qftp::app
