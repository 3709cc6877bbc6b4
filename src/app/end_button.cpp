#include "app/end_button.h"

namespace qftp::app {

void ConnectEndButton(platform::MainWindow& window, TForm1& form) {
  // Deactivation waits for every session; their disconnect lines are queued
  // to this very thread, which is why logging never waits for the window.
  window.SetOnEnd([&window, &form] {
    form.Deactivate();
    window.Close();
  });
}

}  // namespace qftp::app
