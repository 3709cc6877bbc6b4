// Starting a program that runs on its own (the post-upload program): started
// directly, never through a shell, so no argument can change what is run;
// standard streams lead nowhere; never waited for by Start. On Linux finished
// children are reaped by a thread of the starter, so none is left behind as a
// zombie; on Windows the arguments are quoted by the command-line rules and
// the starter keeps only the process handle, to see when the program ends.
// A caller that must bound how many programs run at once waits with
// WaitForFewerRunning before each start.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qftp::platform {

class ProcessStarter {
 public:
  ProcessStarter();
  // Stops the reaper and reaps whatever has finished by then. Children still
  // running are left to run; the system reaps them once this process ends.
  ~ProcessStarter();
  ProcessStarter(const ProcessStarter&) = delete;
  ProcessStarter& operator=(const ProcessStarter&) = delete;

  // Starts `program` (a path; a bare name is taken from the current folder)
  // with `arguments` as its arguments, each arriving as exactly one argument.
  // The child is kept from the server's Ctrl-C (own process group), gets no
  // handle of the server's, and its standard streams lead nowhere.
  // False when it could not be started. Thread-safe.
  bool Start(const std::string& program, const std::vector<std::string>& arguments);

  // Waits until fewer than `limit` of the programs started here are still
  // running (true), or until StopWaiting() is called or `timeout` passes
  // (false). A program counts as running until it has ended and the starter
  // has seen it end. One thread waits at a time; Start may be called
  // meanwhile from others.
  bool WaitForFewerRunning(std::size_t limit, std::chrono::milliseconds timeout);

  // Ends the wait under way and every later one at once. The programs keep
  // running and are still reaped. Idempotent; thread-safe.
  void StopWaiting();

 private:
  struct Host;  // the children and their reaper; defined with the host's calls
  std::unique_ptr<Host> host_;
};

}  // namespace qftp::platform
