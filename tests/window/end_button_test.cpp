// "End" in the real window stops the program's server: connected clients are
// closed, every disconnect is logged in the window, and the port is free.
#include "app/end_button.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/drop_box_server.h"
#include "app/initial_log_lines.h"
#include "app/window_log.h"
#include "platform/files/file_system.h"
#include "platform/window/main_window.h"
#include "support/form_fixture.h"
#include "support/loopback_client.h"
#include "support/temp_folder.h"

namespace qftp {
namespace {

using namespace std::chrono_literals;

TEST(EndButtonTest, StopsTheServerAndLogsEveryDisconnect) {
  if (!platform::MainWindow::DisplayAvailable()) GTEST_SKIP() << "no display";
  platform::MainWindow window;
  app::WindowLog log(window, app::InitialLogLines());
  test::TempFolder root;
  platform::HostFileSystem file_system;
  app::AppSettings settings;
  settings.DataDir = root.Path();
  app::DropBoxServer drop_box(settings, log, file_system);
  drop_box.engine.DefaultPort = 0;
  drop_box.engine.BindAddress = "127.0.0.1";
  drop_box.Activate();
  app::ConnectEndButton(window, drop_box);
  window.Show();

  const std::uint16_t port = drop_box.engine.BoundPort();
  std::vector<test::LoopbackClient> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(test::LoopbackClient::Connect(port));
    EXPECT_EQ(clients.back().ReadLine(), "220 Quenmore FTP Server ready.\r\n");
  }
  clients.back().Send("NOO");  // one session in the middle of a line

  ASSERT_TRUE(window.ClickEnd());
  EXPECT_FALSE(drop_box.engine.Active());
  EXPECT_FALSE(window.Shown());
  for (auto& client : clients) EXPECT_TRUE(client.WaitClosed());

  // The disconnect lines were queued while End waited; they arrive in order.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto count = [&](const std::string& suffix) {
    int n = 0;
    for (const std::string& line : window.Lines()) {
      if (line.size() >= suffix.size() && line.ends_with(suffix)) ++n;
    }
    return n;
  };
  while (count(" disonnected") < 5 && std::chrono::steady_clock::now() < deadline) {
    window.WaitAndDispatch(20ms);
  }
  EXPECT_EQ(count(" connected"), 5);
  EXPECT_EQ(count(" disonnected"), 5);
  EXPECT_THROW(test::LoopbackClient::Connect(port, "127.0.0.1", 500ms), std::runtime_error);
}

}  // namespace
}  // namespace qftp
