/*
 * Starts a child with its output and error streams on two pipes, reads them, signals the child and
 * collects its exit status. Reads go through Fill, which adds the bytes both to pending, which
 * ReadLine and ReadRest drain, and to transcript, which keeps them. A pipe is read only when a
 * call asks for its stream. Once WaitExit has reaped the child, exit_status_ is set and stops
 * further signals and waits. The functions at the end find free ports by trying to bind them.
 */
#include "support/program_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace qftp::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void FailErrno(const std::string& what) {
  throw std::runtime_error("ProgramProcess: " + what + ": " + std::strerror(errno));
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Rounds up, so that 0.4 ms left becomes 1 and poll does not spin with a zero timeout. A time
// already past gives 0, because a negative timeout would make poll wait without end.
int MillisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

ProgramProcess::ProgramProcess(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) FailErrno("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    CloseFd(out[0]);
    CloseFd(out[1]);
    FailErrno("pipe");
  }
  // The members hold the read ends from here, but a constructor that throws runs no destructor, so
  // the failure branch below closes them by hand.
  out_.fd = out[0];
  err_.fd = err[0];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves the copies open across exec; the originals close with it.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> words = {path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into words, which must not change until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // Our environment, less the variables `environment` sets, then those.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    // Keeps the "=" in the name, so that setting "PATH=x" replaces PATH but leaves "PATHEXT=y"
    // alone.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const std::string& e) { return e.starts_with(name); });
    if (!replaced) variables.push_back(variable);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  // Every signal at its default and none blocked, as a user's shell starts
  // the program: a test runner that ignores SIGPIPE, say, must not hide that
  // the program would die of it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the two signal sets above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const int failure =
      ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While we held a write end open, read would never report the end of the stream, even after the
  // child's exit.
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (failure != 0) {
    CloseFd(out_.fd);
    CloseFd(err_.fd);
    pid_ = -1;
    // posix_spawn returns its error instead of setting errno, which FailErrno reads.
    errno = failure;
    FailErrno("spawn " + path);
  }
}

ProgramProcess::~ProgramProcess() {
  // Once the child is reaped, the host may give its pid to another process, so only an unreaped
  // child is killed.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(out_.fd);
  CloseFd(err_.fd);
}

// Returns after the first read that brings bytes, at most 4096. poll runs even when the deadline
// has passed, then with a zero timeout, so bytes already there are still taken.
bool ProgramProcess::Fill(Pipe& pipe, Clock::time_point until) {
  if (pipe.ended) return false;
  for (;;) {
    pollfd pfd{pipe.fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, MillisecondsUntil(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) FailErrno("poll");
    if (ready == 0) {
      if (Clock::now() >= until) return false;
      continue;
    }
    char chunk[4096];
    const ssize_t got = ::read(pipe.fd, chunk, sizeof chunk);
    if (got > 0) {
      pipe.pending.append(chunk, static_cast<std::size_t>(got));
      pipe.transcript.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) {
      pipe.ended = true;
      return false;
    }
    if (errno != EINTR && errno != EAGAIN) FailErrno("read");
  }
}

// One deadline covers all the fills. On nullopt a partial line stays in pending: after "a\nb" the
// first call returns "a", while "b" waits for its newline or for ReadRest.
std::optional<std::string> ProgramProcess::ReadLine(Stream stream,
                                                    std::chrono::milliseconds deadline) {
  Pipe& pipe = PipeOf(stream);
  const auto until = Clock::now() + deadline;
  std::size_t end;
  while ((end = pipe.pending.find('\n')) == std::string::npos) {
    if (!Fill(pipe, until)) return std::nullopt;
  }
  std::string line = pipe.pending.substr(0, end);
  pipe.pending.erase(0, end + 1);
  return line;
}

std::string ProgramProcess::ReadRest(Stream stream, std::chrono::milliseconds deadline) {
  Pipe& pipe = PipeOf(stream);
  const auto until = Clock::now() + deadline;
  while (Fill(pipe, until)) {
  }
  return std::exchange(pipe.pending, std::string());
}

const std::string& ProgramProcess::Transcript(Stream stream) const {
  return stream == Stream::kOut ? out_.transcript : err_.transcript;
}

void ProgramProcess::Signal(int signal_number) {
  if (pid_ > 0 && !exit_status_) ::kill(pid_, signal_number);
}

// waitpid has no timeout, so this asks every 10 ms without blocking. The status is kept because a
// reaped child cannot be waited for again.
std::optional<int> ProgramProcess::WaitExit(std::chrono::milliseconds deadline) {
  if (exit_status_ || pid_ <= 0) return exit_status_;
  const auto until = Clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (done < 0 && errno != EINTR) FailErrno("waitpid");
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// Any failure to bind counts as taken. The probe socket is closed at once, so the port is not
// reserved for the caller.
bool PortIsFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) FailErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

std::uint16_t PickFreePortRange(std::uint16_t count) {
  // Below 32768, where the host does not hand out ports of its own, so that
  // only other tests can take one meanwhile.
  constexpr unsigned kLowest = 20000;
  constexpr unsigned kSpan = 12000;
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 50; ++attempt) {
    // With a count of 8 the remainder is at most 11991, so low is at most 31991 and the last port
    // 31998. count must be below kSpan.
    const auto low = static_cast<std::uint16_t>(kLowest + random() % (kSpan - count));
    bool all_free = true;
    for (std::uint16_t port = low; all_free && port < low + count; ++port) {
      all_free = PortIsFree(port);
    }
    if (all_free) return low;
  }
  throw std::runtime_error("no run of free ports found");
}

std::uint16_t PickFreePort() {
  return PickFreePortRange(1);
}

}  // namespace qftp::test
