/*
 * Starts a server as a child process, waits until it answers as an FTP server, reads its memory,
 * threads and processor time from Linux's /proc, and stops it together with its descendants.
 * Everything hangs on `pid_`, which is set to -1 once the child is reaped or stopped. The Tree
 * methods gather the process and its descendants afresh on each call, so they follow servers that
 * fork a process per session. Separate helpers look for free loopback ports to start servers on.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/ftp_client.h"
#include "support/unique_fd.h"

extern char** environ;

namespace qftp::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartDeadline = std::chrono::seconds(10);
// Stop may wait this long twice, once after SIGTERM and once after SIGKILL.
constexpr auto kStopDeadline = std::chrono::seconds(5);

[[noreturn]] void FailErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Polls, because waitpid has no timeout of its own. Checks at least once even when `until` has
// passed, and counts an error other than EINTR, such as no such child, as reaped.
bool Reaped(pid_t pid, Clock::time_point until) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Returns only after a complete session (greeting, QUIT, 221) has worked, so a caller can connect
// at once. A failed start throws.
ServerProcess::ServerProcess(const std::string& path, const std::vector<std::string>& arguments,
                             const std::string& log_file, std::uint16_t port) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Both streams share one open file, so output and errors land in the log in the order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> words = {path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into `words`, which must therefore not change until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int failure = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    pid_ = -1;
    // posix_spawn returns its error number instead of setting errno, where FailErrno looks for it.
    errno = failure;
    FailErrno("start " + path);
  }

  const auto until = Clock::now() + kStartDeadline;
  for (;;) {
    try {
      FtpClient probe(port);
      probe.Quit();
      return;
    } catch (const std::runtime_error& error) {
      int status = 0;
      // A probe fails both while the server is still starting and after it has died; reaping
      // without waiting tells the two apart and spares the rest of the deadline.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(path + " ended at start; see " + log_file);
      }
      if (Clock::now() >= until) {
        // The destructor does not run for an object whose constructor throws, so the child has to
        // be stopped here.
        Stop();
        throw std::runtime_error(path + " does not answer on port " + std::to_string(port) + ": " +
                                 error.what() + "; see " + log_file);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

ServerProcess::~ServerProcess() {
  Stop();
}

long ServerProcess::PeakMemoryKiB() const {
  return StatusKiB("VmHWM:");
}

long ServerProcess::ResidentMemoryKiB() const {
  return StatusKiB("VmRSS:");
}

// Reads the figure of `pid_` alone, without its children; -1 when the process or the line is not
// there.
long ServerProcess::StatusKiB(const std::string& wanted) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == wanted) {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

// Writing 5 to clear_refs makes Linux set the peak (VmHWM) back to the current resident size. The
// flush forces the write now, so that a refusal shows in the returned state.
bool ServerProcess::ResetPeakMemory() const {
  std::ofstream clear_refs("/proc/" + std::to_string(pid_) + "/clear_refs");
  clear_refs << "5\n";
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket
// closes on return, leaving the port for a server to bind.
std::uint16_t PickFreePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) FailErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    FailErrno("bind port 0");
  }
  return ntohs(address.sin_port);
}

namespace {

// Binds without SO_REUSEADDR, so a port with connections lingering in TIME_WAIT counts as taken
// too.
bool PortIsFree(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) FailErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The fields of /proc/<pid>/stat after the name, from the state (field 3)
// on; empty when `pid` is gone.
std::istringstream StatFieldsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The name may itself hold blanks and brackets, so the last ")" ends it: "42 (a) b) S 1" leaves
  // "S 1".
  const std::size_t close = text.rfind(')');
  return std::istringstream(close == std::string::npos ? "" : text.substr(close + 2));
}

// The parent of `pid`; -1 when it is gone.
pid_t ParentOf(pid_t pid) {
  std::istringstream rest = StatFieldsOf(pid);
  char state = 0;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// The proportional size splits each shared page among the processes mapping it, so summing it over
// a tree does not count shared pages several times as resident sizes would.
long PssKiB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

// `root` and every process below it, `root` first; empty when `root` is gone.
std::vector<pid_t> TreeOf(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // A process that has just gone is filed under parent -1, where the walk below does not reach
    // it.
    children[ParentOf(pid)].push_back(pid);
  }
  if (!std::filesystem::exists("/proc/" + std::to_string(root))) return {};
  std::vector<pid_t> tree{root};
  // The list grows while it is walked: if 100 has children 101 and 102, and 101 has 103, it
  // becomes 100, 101, 102, 103.
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (pid_t child : children[tree[at]]) tree.push_back(child);
  }
  return tree;
}

// When `pid` started (clock ticks since boot); -1 when it is gone. With the
// pid it names one process even after the pid has been reused.
long long StartTicks(pid_t pid) {
  // After the name: state (3) ... starttime (22).
  std::istringstream rest = StatFieldsOf(pid);
  std::string field;
  // Skips fields 3 to 21, so the next one read is 22.
  for (int number = 3; number < 22 && rest >> field; ++number) {
  }
  long long start = -1;
  rest >> start;
  return start;
}

long ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// User and system time of `pid` (all its threads, living or not) and of the
// children it has reaped, in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid) {
  // After the name: state (3), ppid ... utime (14), stime, cutime, cstime (17).
  std::istringstream rest = StatFieldsOf(pid);
  std::string field;
  for (int number = 3; number < 14 && rest >> field; ++number) {
  }
  long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  if (!(rest >> utime >> stime >> cutime >> cstime)) return -1;
  return utime + stime + cutime + cstime;
}

}  // namespace

// True only when the process ended within the deadline after SIGTERM; false when it had to be
// killed or none was running, so a second call does no harm.
bool ServerProcess::Stop() {
  if (pid_ <= 0) return false;
  // Session processes a peer forked would outlive it, reparented: they are
  // noted now, while they are still below it.
  std::vector<std::pair<pid_t, long long>> descendants;
  for (pid_t pid : TreeOf(pid_)) {
    if (pid != pid_) descendants.emplace_back(pid, StartTicks(pid));
  }
  ::kill(pid_, SIGTERM);
  bool ended = Reaped(pid_, Clock::now() + kStopDeadline);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    Reaped(pid_, Clock::now() + kStopDeadline);
  }
  for (const auto& [pid, start] : descendants) {
    // The same pid with another start time is an unrelated process that reused the number, and is
    // left alone.
    if (start >= 0 && StartTicks(pid) == start) ::kill(pid, SIGKILL);
  }
  pid_ = -1;
  return ended;
}

long ServerProcess::TreeTaskCount() const {
  const std::vector<pid_t> tree = TreeOf(pid_);
  if (tree.empty()) return -1;
  long total = 0;
  for (pid_t pid : tree) {
    const long threads = ThreadsOf(pid);
    // Only the loss of the server itself voids the figure; a session process that ended since the
    // listing is just left out.
    if (pid == pid_ && threads < 0) return -1;
    if (threads > 0) total += threads;
  }
  return total;
}

long ServerProcess::TreeMemoryKiB() const {
  const std::vector<pid_t> tree = TreeOf(pid_);
  if (tree.empty()) return -1;
  long total = 0;
  for (pid_t pid : tree) {
    const long pss = PssKiB(pid);
    if (pid == pid_ && pss < 0) return -1;
    if (pss > 0) total += pss;
  }
  return total;
}

// Total since the start, not a rate. Sessions that ended and were reaped still count through their
// parent's cutime and cstime. At 100 ticks a second, 250 ticks give 2.5.
double ServerProcess::TreeCpuSeconds() const {
  const std::vector<pid_t> tree = TreeOf(pid_);
  if (tree.empty()) return -1;
  long long ticks = 0;
  for (pid_t pid : tree) {
    const long long own = CpuTicks(pid);
    if (pid == pid_ && own < 0) return -1;
    if (own > 0) ticks += own;
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint16_t PickFreePortRange(std::uint16_t count) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 50; ++attempt) {
    // `count` must stay below 12000. With 100, `low` is 20000 to 31899 and the last port at most
    // 31998, under the range from 32768 that Linux by default hands to outgoing connections.
    const auto low = static_cast<std::uint16_t>(20000 + random() % (12000 - count));
    bool all_free = true;
    for (unsigned port = low; all_free && port < low + count; ++port) {
      all_free = PortIsFree(static_cast<std::uint16_t>(port));
    }
    if (all_free) return low;
  }
  throw std::runtime_error("no run of free ports found");
}

}  // namespace qftp::bench
