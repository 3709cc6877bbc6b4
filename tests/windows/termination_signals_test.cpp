// Ctrl+C and Ctrl+Break for the console program: Wait() wakes for them and
// for Cancel(), and the program finds its own path.
#include "platform/process/termination_signals.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <future>
#include <string>

#include "platform/files/text_encoding.h"
#include "platform/process/command_line.h"
#include "platform/process/environment.h"

namespace qftp::platform {
namespace {

// The child's exit codes.
constexpr int kWokeForTheEvent = 0;
constexpr int kCancelled = 1;
constexpr int kNoConsoleEvents = 77;  // the host cannot raise console events

TEST(WindowsTerminationSignalsTest, CancelEndsTheWaitWithFalse) {
  TerminationSignals signals;
  auto waited = std::async(std::launch::async, [&] { return signals.Wait(); });
  signals.Cancel();
  EXPECT_FALSE(waited.get());
}

// Runs only as the child of the test below, in a console of its own: raises
// the console event named in QFTP_CONSOLE_EVENT at itself and reports what
// Wait() made of it.
TEST(WindowsTerminationSignalsTest, ConsoleEventChild) {
  const std::optional<std::string> event = EnvironmentValue("QFTP_CONSOLE_EVENT");
  if (!event) GTEST_SKIP() << "started by the console event test only";
  TerminationSignals signals;
  if (!::GenerateConsoleCtrlEvent(static_cast<DWORD>(std::stoi(*event)), 0)) {
    std::_Exit(kNoConsoleEvents);
  }
  std::_Exit(signals.Wait() ? kWokeForTheEvent : kCancelled);
}

TEST(WindowsTerminationSignalsTest, CtrlCAndCtrlBreakEndTheWaitWithTrue) {
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QFTP_CONSOLE_EVENT", std::to_wstring(event).c_str()));
    const std::string program = ExecutablePath();
    std::wstring command_line = WideFromUtf8(BuildCommandLine(
        program, {"--gtest_filter=WindowsTerminationSignalsTest.ConsoleEventChild"}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(WideFromUtf8(program).c_str(), command_line.data(), nullptr,
                                 nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                                 &child));
    ::SetEnvironmentVariableW(L"QFTP_CONSOLE_EVENT", nullptr);
    const DWORD waited = ::WaitForSingleObject(child.hProcess, 30000);
    DWORD exit_code = 0;
    ::GetExitCodeProcess(child.hProcess, &exit_code);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "event " << event;
    if (exit_code == kNoConsoleEvents) GTEST_SKIP() << "no console events on this host";
    EXPECT_EQ(exit_code, static_cast<DWORD>(kWokeForTheEvent)) << "event " << event;
  }
}

TEST(WindowsTerminationSignalsTest, ExecutablePathNamesThisProgram) {
  const std::string path = ExecutablePath();
  EXPECT_TRUE(path.ends_with("windows_platform_tests.exe")) << path;
  EXPECT_EQ(path[1], ':') << path;
}

}  // namespace
}  // namespace qftp::platform
