#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/net/fd_wait.h"
#include "platform/process/process_start.h"
#include "platform/stop_signal.h"
#include "platform/unique_fd.h"

namespace qftp::platform {

namespace {

// Without pidfds (old kernels, descriptor limit reached) finished children
// are found by a sweep this often.
constexpr std::chrono::milliseconds kSweepInterval{1000};

// posix_spawn's attributes and file actions, destroyed with the object.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard streams on /dev/null, every other descriptor closed, signals
  // as for a freshly started program, a process group of its own.
  bool Prepare() {
    if (!attributes_ok_ || !actions_ok_) return false;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    return ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
           ::posix_spawnattr_setflags(&attributes_, flags) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0 &&
           ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

// A descriptor that becomes readable when the child `pid` ends, or -1. Made
// through the system call: not every C library wraps it usably.
int OpenPidFd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

struct ProcessStarter::Host {
  struct Child {
    int pid;
    UniqueFd pidfd;  // readable once the child has ended; invalid if unavailable
  };

  ~Host() {
    stop_.Raise();
    if (reaper_.joinable()) reaper_.join();
    const std::lock_guard lock(mutex_);
    ReapFinished();
  }

  bool Start(const std::string& program, const std::vector<std::string>& arguments);
  bool WaitForFewerRunning(std::size_t limit, std::chrono::milliseconds timeout);
  void ReapUntilStopped();
  // Reaps every finished child; true when there was one. Caller holds mutex_.
  bool ReapFinished();

  std::mutex mutex_;
  std::vector<Child> children_;  // guarded by mutex_
  UniqueFd wake_;                // eventfd: a child was added
  // eventfd: the reaper reaped a child. Emptied by the waiting thread under
  // mutex_ before it looks at children_, so no end goes unnoticed.
  UniqueFd ended_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  StopSignal stop_;          // ends the reaper
  StopSignal stop_waiting_;  // ends WaitForFewerRunning; the reaper goes on
  std::thread reaper_;       // started with the first child
};

ProcessStarter::ProcessStarter() : host_(std::make_unique<Host>()) {}
ProcessStarter::~ProcessStarter() = default;

bool ProcessStarter::Start(const std::string& program, const std::vector<std::string>& arguments) {
  return host_->Start(program, arguments);
}

bool ProcessStarter::WaitForFewerRunning(std::size_t limit, std::chrono::milliseconds timeout) {
  return host_->WaitForFewerRunning(limit, timeout);
}

void ProcessStarter::StopWaiting() {
  host_->stop_waiting_.Raise();
}

bool ProcessStarter::Host::Start(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  if (!setup.Prepare()) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const std::lock_guard lock(mutex_);
  if (!wake_.valid()) {
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) return false;
  }
  if (!reaper_.joinable()) {
    try {
      reaper_ = std::thread([this] { ReapUntilStopped(); });
    } catch (const std::system_error&) {
      return false;  // no thread, no start: a child must never be left unreaped
    }
  }
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                    environ) != 0) {
    return false;
  }
  children_.push_back(Child{pid, UniqueFd(OpenPidFd(pid))});
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = ::write(wake_.get(), &one, sizeof one);
  return true;
}

bool ProcessStarter::Host::WaitForFewerRunning(std::size_t limit,
                                               std::chrono::milliseconds timeout) {
  const Deadline deadline(std::max(timeout, std::chrono::milliseconds(0)));
  for (;;) {
    if (stop_waiting_.Raised()) return false;
    {
      const std::lock_guard lock(mutex_);
      if (children_.size() < limit) return true;
      if (ended_.valid()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(ended_.get(), &count, sizeof count);
      }
    }
    // Without the event a child's end is seen at the next sweep.
    const WaitResult woke =
        ended_.valid() ? WaitForFd(ended_.get(), POLLIN, &stop_waiting_, deadline)
                       : WaitForFd(-1, 0, &stop_waiting_,
                                   Deadline(std::min(deadline.Remaining(), kSweepInterval)));
    if (woke == WaitResult::kStopped) return false;
    if (woke == WaitResult::kTimedOut && deadline.Remaining().count() == 0) return false;
  }
}

bool ProcessStarter::Host::ReapFinished() {
  return std::erase_if(children_, [](const Child& child) {
           int status = 0;
           const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
           // ECHILD: gone already (someone else reaped it); nothing left to wait for.
           return got == child.pid || (got < 0 && errno == ECHILD);
         }) > 0;
}

void ProcessStarter::Host::ReapUntilStopped() {
  for (;;) {
    std::vector<WaitItem> items;
    bool sweep = false;
    {
      const std::lock_guard lock(mutex_);
      if (ReapFinished() && ended_.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(ended_.get(), &one, sizeof one);
      }
      items.push_back(WaitItem{wake_.get(), POLLIN});
      for (const Child& child : children_) {
        if (child.pidfd.valid()) {
          items.push_back(WaitItem{child.pidfd.get(), POLLIN});
        } else {
          sweep = true;
        }
      }
    }
    // The descriptors stay open while we wait: only this thread removes
    // children, and only after the wait.
    const AnyResult woke =
        WaitForAny(items, &stop_, Deadline(sweep ? kSweepInterval : std::chrono::milliseconds(-1)));
    if (woke.result == WaitResult::kStopped) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
  }
}

}  // namespace qftp::platform
