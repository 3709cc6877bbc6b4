#include "app/end_button.h"

namespace qftp::app {

void ConnectEndButton(platform::MainWindow& window, DropBoxServer& drop_box) {
  // Deactivation waits for every session; their disconnect lines are queued
  // to this very thread, which is why logging never waits for the window.
  window.SetOnEnd([&window, &drop_box] {
    drop_box.Deactivate();
    window.Close();
  });
}

}  // namespace qftp::app
