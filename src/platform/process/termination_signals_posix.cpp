/*
 * Turns SIGINT and SIGTERM into readable data: the constructor blocks both and opens a signalfd
 * for them, and Wait() polls it beside an eventfd that Cancel() writes. The eventfd is never read
 * here, so after one successful Cancel() later calls of Wait() return false as well.
 */
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/process/termination_signals.h"
#include "platform/unique_fd.h"

namespace qftp::platform {

namespace {
sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

struct TerminationSignals::Host {
  UniqueFd signal_fd;  // reads the blocked signals
  UniqueFd cancel_fd;  // eventfd written by Cancel()
};

TerminationSignals::TerminationSignals() : host_(std::make_unique<Host>()) {
  const sigset_t set = TerminationSet();
  // Blocked before the signalfd is used, since an unblocked signal would take its normal action
  // instead of staying pending for the read.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  host_->signal_fd = UniqueFd(signalfd(-1, &set, SFD_CLOEXEC));
  host_->cancel_fd = UniqueFd(eventfd(0, EFD_CLOEXEC));
}

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::Wait() {
  const int signal_fd = host_->signal_fd.get();
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {host_->cancel_fd.get(), POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    // Looked at before the signal, so a cancel wins when both are ready.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return true;
    }
  }
}

void TerminationSignals::Cancel() {
  const std::uint64_t one = 1;
  if (host_->cancel_fd.valid()) (void)!write(host_->cancel_fd.get(), &one, sizeof one);
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminator; the returned length alone bounds the string.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace qftp::platform
