// The real program serving a temporary folder, started as a user starts it
// (every signal at its default) with --console on fresh loopback ports, its
// settings file in that folder; what program-level tests talk to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/temp_folder.h"

namespace qftp::test {

// A client greeted by the program on `port`. The program prints its first
// lines before it listens: connecting is retried for a few seconds. Throws
// std::logic_error for another greeting.
LoopbackClient ConnectWhenListening(std::uint16_t port);

class ServedProgram {
 public:
  // `program` is the built program (the test's ProgramPath()); `settings`
  // are further "Key=value" lines of [AppSettings] beside DataDir.
  explicit ServedProgram(const std::string& program, const std::string& settings = "");

  const TempFolder& folder() const { return folder_; }
  ProgramProcess& program() { return program_; }
  // The control port the program serves.
  std::uint16_t port() const { return control_port_; }

  // A logged-in session (see ConnectWhenListening).
  LoopbackClient Login();

  // The next reply on `control`; when none comes, a text that says whether
  // the program is still running, which matches no expected reply.
  std::string NextReply(LoopbackClient& control);

  // Waits (bounded) until the program has printed the log line `line`
  // `times` times in all; false when it did not.
  bool WaitForLine(const std::string& line, int times = 1);
  // As WaitForLine, for the event line `text` of a session from 127.0.0.1
  // as `user` ("": none), at any time of day: "HH:MM:SS 127.0.0.1 user
  // "bob" " + text.
  bool WaitForEvent(const std::string& user, const std::string& text, int times = 1);
  // How often the program has printed a line containing `part` so far.
  int CountContaining(const std::string& part) const;

  // Stops the program as a user does; true when it ended cleanly.
  bool Stop();

 private:
  bool WaitForLines(const std::function<bool(const std::string&)>& matches, int times);
  // Lines of the program's output so far for which `matches` holds.
  int CountLines(const std::function<bool(const std::string&)>& matches) const;

  TempFolder folder_;
  std::uint16_t control_port_;
  ProgramProcess program_;
};

}  // namespace qftp::test
