/*
 * Turns SIGINT and SIGTERM into something a thread can poll. The constructor blocks both and
 * routes them to a signalfd, with an eventfd beside it for cancellation. Wait() sleeps on the two
 * descriptors, and Cancel() wakes it through the second.
 */
#include "platform/termination_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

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

TerminationSignals::TerminationSignals() {
  const sigset_t set = TerminationSet();
  // Without the block a signal would take its default action and end the process instead of
  // staying pending for the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  cancel_fd_ = eventfd(0, EFD_CLOEXEC);
}

TerminationSignals::~TerminationSignals() {
  if (signal_fd_ >= 0) close(signal_fd_);
  if (cancel_fd_ >= 0) close(cancel_fd_);
}

bool TerminationSignals::Wait() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    // Cancellation wins when both are ready. The eventfd is never read, so later waits return
    // false too.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return true;
    }
  }
}

void TerminationSignals::Cancel() {
  const std::uint64_t one = 1;
  if (cancel_fd_ >= 0) (void)!write(cancel_fd_, &one, sizeof one);
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace qftp::platform
