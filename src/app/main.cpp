// quenmore-ftp: a desktop FTP drop box. Shows its activity log in a window
// (or on standard output with --console) and serves FTP until "End", the
// window's close box, SIGINT or SIGTERM.
#include <clocale>
#include <iostream>
#include <memory>
#include <thread>

#include "app/console_log.h"
#include "app/end_button.h"
#include "app/initial_log_lines.h"
#include "app/startup.h"
#include "app/window_log.h"
#include "platform/files/file_system.h"
#include "platform/net/tcp_server.h"
#include "platform/process/broken_pipe_signal.h"
#include "platform/process/memory_reuse.h"
#include "platform/process/program_arguments.h"
#include "platform/process/termination_signals.h"
#include "platform/window/console_output.h"
#include "platform/window/main_window.h"

namespace {

using namespace qftp;

// The served drop_box, or null (reported) when the control port is taken.
std::unique_ptr<app::DropBoxServer> Start(const app::ProgramOptions& options, app::ActivityLog& log,
                                          const platform::FileSystem& file_system) {
  try {
    return app::StartServing(options, platform::ExecutablePath(), log, file_system);
  } catch (const platform::BindError& error) {
    std::cerr << error.what() << "\n" << error.host_reason() << std::endl;
    return nullptr;
  } catch (const app::SettingsError& error) {
    std::cerr << error.what() << std::endl;
    return nullptr;
  }
}

int RunConsole(const app::ProgramOptions& options, platform::TerminationSignals& signals) {
  app::ConsoleLog log(std::cout, app::InitialLogLines());
  platform::HostFileSystem file_system;
  const std::unique_ptr<app::DropBoxServer> drop_box = Start(options, log, file_system);
  if (!drop_box) return 1;
  signals.Wait();
  drop_box->Deactivate();
  return 0;
}

int RunWindow(const app::ProgramOptions& options, platform::TerminationSignals& signals) {
  platform::MainWindow window;
  app::WindowLog log(window, app::InitialLogLines());
  platform::HostFileSystem file_system;
  const std::unique_ptr<app::DropBoxServer> drop_box = Start(options, log, file_system);
  if (!drop_box) return 1;
  app::ConnectEndButton(window, *drop_box);
  std::thread signal_waiter([&] {
    if (signals.Wait()) window.PostCall([&window] { window.ClickEnd(); });
  });
  window.Run();
  drop_box->Deactivate();
  signals.Cancel();
  signal_waiter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // First: a client that vanishes while its data is sent must cost only its
  // own transfer, on every path that writes.
  platform::IgnoreBrokenPipeSignal();
  std::setlocale(LC_ALL, "");
  platform::KeepFreedMemoryForReuse();
  // Before any thread starts, so that every thread leaves the signals to us.
  platform::TerminationSignals signals;

  std::string error;
  const std::optional<app::ProgramOptions> options =
      app::ParseProgramOptions(platform::ProgramArguments(argc, argv), error);
  if (!options) {
    std::cerr << error << "\n" << app::UsageText() << std::endl;
    return 2;
  }
  if (options->show_help) {
    std::cout << app::HelpText() << std::endl;
    return 0;
  }
  if (options->show_version) {
    std::cout << "quenmore-ftp " << QFTP_VERSION << std::endl;
    return 0;
  }
  if (options->console || !platform::MainWindow::DisplayAvailable()) {
    return RunConsole(*options, signals);
  }
  platform::GiveUpOwnConsole();
  return RunWindow(*options, signals);
}
