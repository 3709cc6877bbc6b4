// The program under test as a child process: started with posix_spawn, its
// standard output and standard error read through pipes line by line, every
// wait bounded by a deadline so that a stuck program fails the test instead
// of hanging it. Used from the test's thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qftp::test {

namespace {

// The built program, or "" when it was not built (no window toolkit). The
// test program's build defines QFTP_PROGRAM_PATH; internal linkage keeps the
// definition to the file that sees it.
inline std::string ProgramPath() {
#ifdef QFTP_PROGRAM_PATH
  return QFTP_PROGRAM_PATH;
#else
  return "";
#endif
}

}  // namespace

#define SKIP_WITHOUT_PROGRAM() \
  if (ProgramPath().empty()) GTEST_SKIP() << "the program is not built (no window toolkit)"

class ProgramProcess {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{5000};

  enum class Stream { kOut, kErr };

  // Starts `path` with `arguments` (after the program name), standard input
  // from /dev/null, every signal at its default and none blocked, and our
  // environment with the "NAME=value" entries of `environment` set on top.
  // Throws std::runtime_error when it cannot be started.
  ProgramProcess(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
  // Kills (SIGKILL) and reaps a child that is still running.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The next line of `stream` without its "\n"; nullopt at the end of the
  // stream or when no whole line arrived within the deadline.
  std::optional<std::string> ReadLine(Stream stream = Stream::kOut,
                                      std::chrono::milliseconds deadline = kDefaultDeadline);
  // Reads `stream` to its end (bounded); returns what had not been handed
  // out by ReadLine yet.
  std::string ReadRest(Stream stream, std::chrono::milliseconds deadline = kDefaultDeadline);
  // Every byte received on `stream` so far, handed out or not.
  const std::string& Transcript(Stream stream) const;

  // Sends `signal_number` to the child (nothing once it has been reaped).
  void Signal(int signal_number);
  // The exit status (0 to 255), or 128 + the signal number when a signal
  // ended it; nullopt when it still runs at the deadline.
  std::optional<int> WaitExit(std::chrono::milliseconds deadline = kDefaultDeadline);

 private:
  struct Pipe {
    int fd = -1;
    bool ended = false;
    std::string pending;     // received, not yet handed out
    std::string transcript;  // everything received
  };
  Pipe& PipeOf(Stream stream) { return stream == Stream::kOut ? out_ : err_; }
  // Reads what is there, waiting until `until`; false at the end of the
  // stream or on the deadline.
  bool Fill(Pipe& pipe, std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  Pipe out_;
  Pipe err_;
};

// A TCP port below the host's ephemeral range that was free on 127.0.0.1 a
// moment ago: no outgoing connection can be handed it meanwhile, which
// matters for a data port the program binds again for every PASV.
std::uint16_t PickFreePort();

// `count` consecutive TCP ports, below the host's ephemeral range, that were
// all free on 127.0.0.1 a moment ago; returns the lowest. Throws
// std::runtime_error when no such run turns up after a number of tries.
std::uint16_t PickFreePortRange(std::uint16_t count);

}  // namespace qftp::test
