// SIGINT and SIGTERM as events the program waits for, instead of handlers
// that interrupt whatever thread happens to run.
#pragma once

#include <memory>
#include <string>

namespace qftp::platform {

class TerminationSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread and every thread it
  // starts afterwards. Construct on the main thread before any other thread.
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Blocks until SIGINT or SIGTERM arrives (true) or Cancel() is called
  // (false). One waiting thread at a time.
  bool Wait();
  // Any thread: makes Wait() return false.
  void Cancel();

 private:
  struct Host;  // the host's means of waiting; defined with them
  std::unique_ptr<Host> host_;
};

// The running program file's full path ("" when the host cannot tell).
std::string ExecutablePath();

}  // namespace qftp::platform
