// A server started by a benchmark: a child process with its output going to
// a file, stopped (SIGTERM, then SIGKILL after a bound; whatever it forked
// and left behind is killed too) and reaped with the object. Also the probes a benchmark needs
// around it: free ports, the child's peak memory and the CPU time of its process tree.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qftp::bench {

class ServerProcess {
 public:
  // Starts `path` with `arguments`, standard output and error appended to
  // `log_file`, and waits (bounded) until port `port` on 127.0.0.1 answers
  // with a greeting. Throws std::runtime_error when either fails.
  ServerProcess(const std::string& path, const std::vector<std::string>& arguments,
                const std::string& log_file, std::uint16_t port);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Stops the server now as the destructor would; true when it ended on
  // SIGTERM within the bound, false when it had to be killed (or had ended
  // before).
  bool Stop();

  // Peak resident memory in KiB since start or the last ResetPeakMemory
  // (VmHWM); -1 when it cannot be read.
  long PeakMemoryKiB() const;
  // Resident memory in KiB now (VmRSS); -1 when it cannot be read.
  long ResidentMemoryKiB() const;
  // Starts a new peak from the current resident size (false when the kernel
  // does not allow it).
  bool ResetPeakMemory() const;
  // Proportional resident memory (Pss) of the process and all its
  // descendants, in KiB, so that a server that forks per session is measured
  // whole without counting shared pages twice; -1 when it cannot be read.
  long TreeMemoryKiB() const;
  // CPU time (user and system) the process and all its descendants have
  // used, those already reaped by one of them included, in seconds since
  // start; -1 when it cannot be read. The difference across a transfer is
  // what the server spent on it, in whichever of its processes.
  double TreeCpuSeconds() const;
  // Kernel tasks (threads) of the process and all its descendants: one per
  // session for a server that runs a thread or a process per session; -1
  // when it cannot be read.
  long TreeTaskCount() const;

 private:
  long StatusKiB(const std::string& key) const;

  pid_t pid_ = -1;
};

// A TCP port that was free on 127.0.0.1 a moment ago.
std::uint16_t PickFreePort();

// The lowest of `count` consecutive ports below the host's ephemeral range
// that were all free on 127.0.0.1 a moment ago.
std::uint16_t PickFreePortRange(std::uint16_t count);

}  // namespace qftp::bench
