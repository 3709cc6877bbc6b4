#include "platform/fd_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/connection.h"

namespace qftp::platform {

Deadline::Deadline(std::chrono::milliseconds timeout)
    : unlimited_(timeout.count() < 0), end_(std::chrono::steady_clock::now() + timeout) {}

std::chrono::milliseconds Deadline::Remaining() const {
  if (unlimited_) return std::chrono::milliseconds(-1);
  const auto left = end_ - std::chrono::steady_clock::now();
  if (left <= left.zero()) return std::chrono::milliseconds(0);
  // Rounding up keeps a sub-millisecond remainder from turning into a
  // zero-timeout poll that returns at once and is retried in a loop.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

WaitResult WaitForFd(int fd, short events, const StopSignal* stop, const Deadline& deadline) {
  for (;;) {
    if (stop != nullptr && stop->Raised()) return WaitResult::kStopped;
    pollfd fds[2] = {{fd, events, 0}, {stop != nullptr ? stop->fd() : -1, POLLIN, 0}};
    const auto left = deadline.Remaining();
    const int timeout =
        left.count() < 0 ? -1 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw SocketError(std::string("poll failed: ") + std::strerror(errno));
    }
    if (fds[1].revents != 0) return WaitResult::kStopped;
    if (fds[0].revents != 0) return WaitResult::kReady;
    if (ready == 0 && timeout >= 0) {
      // poll may wake a little early on a coarse clock; only the deadline decides.
      if (deadline.Remaining().count() == 0) return WaitResult::kTimedOut;
    }
  }
}

}  // namespace qftp::platform
