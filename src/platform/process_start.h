// Starting a program that runs on its own (the post-upload program): started
// directly, never through a shell, so no argument can change what is run;
// standard streams lead nowhere; not waited for. On Linux finished children
// are reaped by a thread of the starter, so none is left behind as a zombie;
// on Windows the arguments are quoted by the command-line rules and the
// child's handles are closed at once.
#pragma once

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

 private:
  struct Host;  // the children and their reaper; defined with the host's calls
  std::unique_ptr<Host> host_;
};

}  // namespace qftp::platform
