// Starting a program that runs on its own (the post-upload program): started
// directly, never through a shell, so no argument can change what is run;
// standard streams on /dev/null; not waited for. Finished children are
// reaped by a thread of the starter, so none is left behind as a zombie.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signal.h"
#include "platform/unique_fd.h"

namespace qftp::platform {

class ProcessStarter {
 public:
  ProcessStarter() = default;
  // Stops the reaper and reaps whatever has finished by then. Children still
  // running are left to run; the system reaps them once this process ends.
  ~ProcessStarter();
  ProcessStarter(const ProcessStarter&) = delete;
  ProcessStarter& operator=(const ProcessStarter&) = delete;

  // Starts `program` (a path; a name without "/" is taken from the current
  // folder) with `arguments` as its arguments, each exactly one argv entry.
  // The child gets a clear signal mask, default signal actions and its own
  // process group, so that a Ctrl-C meant for the server does not reach it.
  // False when it could not be started. Thread-safe.
  bool Start(const std::string& program, const std::vector<std::string>& arguments);

 private:
  struct Child {
    int pid;
    UniqueFd pidfd;  // readable once the child has ended; invalid if unavailable
  };

  void ReapUntilStopped();
  // Reaps every finished child. Caller holds mutex_.
  void ReapFinished();

  std::mutex mutex_;
  std::vector<Child> children_;  // guarded by mutex_
  UniqueFd wake_;                // eventfd: a child was added
  StopSignal stop_;
  std::thread reaper_;  // started with the first child
};

}  // namespace qftp::platform
