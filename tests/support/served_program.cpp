/*
 * Runs the program with its own settings file and free ports, lets tests talk to it and checks
 * what it prints. Login retries until the program greets, then returns a client that has sent USER
 * and PASS. The waits for printed lines come down to WaitForLines, which reads the program's
 * output into its transcript and recounts the matching lines there.
 */
#include "support/served_program.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/log_prefix.h"
#include "support/pattern_match.h"
#include "support/session_texts.h"

namespace qftp::test {
namespace {

// Path() is joined to the file name as it is, so it must end with a separator.
std::string SettingsFile(const TempFolder& folder, const std::string& settings) {
  folder.WriteFile("settings.ini", "[AppSettings]\nDataDir=" + folder.Path() + "\n" + settings);
  return folder.Path() + "settings.ini";
}

// A few passive ports: with one, a session's PASV can find the port still
// held by the connection of the session before it.
std::string DataPorts() {
  constexpr std::uint16_t kPorts = 8;
  const std::uint16_t low = PickFreePortRange(kPorts);
  // Both ends are included: a low of 20100 gives "20100-20107", eight ports.
  return std::to_string(low) + "-" + std::to_string(low + kPorts - 1);
}

}  // namespace

// folder_ and control_port_ must be initialised before program_, whose arguments use both.
ServedProgram::ServedProgram(const std::string& program, const std::string& settings)
    : control_port_(PickFreePort()),
      program_(program, {"--console", "--port", std::to_string(control_port_), "--data-port",
                         DataPorts(), "--settings", SettingsFile(folder_, settings)}) {}

LoopbackClient ConnectWhenListening(std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    try {
      LoopbackClient client = LoopbackClient::Connect(port);
      const std::string greeting = client.ReadLine();
      // std::logic_error is not a std::runtime_error, so a wrong greeting escapes the retry below
      // and fails at once.
      if (greeting != kGreeting) throw std::logic_error("unexpected greeting: " + greeting);
      return client;
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() >= until) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

LoopbackClient ServedProgram::Login() {
  LoopbackClient client = ConnectWhenListening(control_port_);
  client.Send("USER bob\r\nPASS x\r\n");
  // Drops the reply to USER; the next line answers PASS.
  client.ReadLine();
  if (client.ReadLine() != "230 User logged in, proceed.\r\n") {
    throw std::logic_error("login refused");
  }
  return client;
}

std::string ServedProgram::NextReply(LoopbackClient& control) {
  try {
    return control.ReadLine();
  } catch (const std::runtime_error& error) {
    // The short wait gives a program that is just going down time to end, so that its status gets
    // into the message.
    const std::optional<int> status = program_.WaitExit(std::chrono::milliseconds(500));
    return std::string("<no reply (") + error.what() + "); the program " +
           (status ? "ended with status " + std::to_string(*status) : "still runs") + ">";
  }
}

int ServedProgram::CountLines(const std::function<bool(const std::string&)>& matches) const {
  // Goes over the whole transcript, so lines that ReadLine has already handed out count too.
  std::istringstream lines(program_.Transcript(ProgramProcess::Stream::kOut));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (matches(line)) ++count;
  }
  return count;
}

int ServedProgram::CountContaining(const std::string& part) const {
  return CountLines([&](const std::string& line) { return line.find(part) != std::string::npos; });
}

bool ServedProgram::WaitForLine(const std::string& line, int times) {
  return WaitForLines([&](const std::string& printed) { return printed == line; }, times);
}

bool ServedProgram::WaitForEvent(const std::string& user, const std::string& text, int times) {
  // The prefix without its time: " 127.0.0.1 user "bob" ".
  const std::string tail = app::LogPrefix("", "127.0.0.1", user) + text;
  return WaitForLines(
      [&](const std::string& printed) {
        // The first 8 characters are a time such as "12:34:56". Checking the length first rules
        // out longer lines with the same ending.
        return printed.size() == 8 + tail.size() && printed.ends_with(tail) &&
               MatchesPattern(std::string_view(printed).substr(0, 8), R"(\d\d:\d\d:\d\d)");
      },
      times);
}

bool ServedProgram::WaitForLines(const std::function<bool(const std::string&)>& matches,
                                 int times) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Counts before reading, so lines already in the transcript can satisfy the wait.
  while (CountLines(matches) < times) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    // Takes what the program printed meanwhile into the transcript.
    program_.ReadLine(ProgramProcess::Stream::kOut,
                      std::min(std::chrono::ceil<std::chrono::milliseconds>(left),
                               std::chrono::milliseconds(100)));
  }
  return true;
}

bool ServedProgram::Stop() {
  program_.Signal(SIGTERM);
  // A program that SIGTERM kills outright gives 128 + 15 = 143, so true needs an exit of its own
  // with status 0.
  return program_.WaitExit() == std::optional<int>(0);
}

}  // namespace qftp::test
