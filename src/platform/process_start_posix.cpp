#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/fd_wait.h"
#include "platform/process_start.h"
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
  void ReapUntilStopped();
  // Reaps every finished child. Caller holds mutex_.
  void ReapFinished();

  std::mutex mutex_;
  std::vector<Child> children_;  // guarded by mutex_
  UniqueFd wake_;                // eventfd: a child was added
  StopSignal stop_;
  std::thread reaper_;  // started with the first child
};

ProcessStarter::ProcessStarter() : host_(std::make_unique<Host>()) {}
ProcessStarter::~ProcessStarter() = default;

bool ProcessStarter::Start(const std::string& program, const std::vector<std::string>& arguments) {
  return host_->Start(program, arguments);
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

void ProcessStarter::Host::ReapFinished() {
  std::erase_if(children_, [](const Child& child) {
    int status = 0;
    const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    // ECHILD: gone already (someone else reaped it); nothing left to wait for.
    return got == child.pid || (got < 0 && errno == ECHILD);
  });
}

void ProcessStarter::Host::ReapUntilStopped() {
  for (;;) {
    std::vector<WaitItem> items;
    bool sweep = false;
    {
      const std::lock_guard lock(mutex_);
      ReapFinished();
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
