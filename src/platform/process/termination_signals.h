// The requests to end a console program (Linux: SIGINT and SIGTERM;
// Windows: Ctrl+C, Ctrl+Break, closing the console, logging off) as events
// the program waits for, instead of handlers that interrupt whatever thread
// happens to run.
#pragma once

#include <memory>
#include <string>

namespace qftp::platform {

class TerminationSignals {
 public:
  // Linux: blocks SIGINT and SIGTERM in the calling thread and every thread
  // it starts afterwards. Windows: installs a console control handler.
  // Construct on the main thread before any other thread.
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Blocks until an end request arrives (true) or Cancel() is called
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
