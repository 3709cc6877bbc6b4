#include "platform/net/fd_wait.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/net/connection.h"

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

WaitResult WaitForFd(NativeSocket fd, short events, const StopSignal* stop,
                     const Deadline& deadline) {
  const WaitItem item{fd, events};
  return WaitForAny(std::span(&item, 1), stop, deadline).result;
}

AnyResult WaitForAny(std::span<const WaitItem> items, const StopSignal* stop,
                     const Deadline& deadline) {
  // Slot 0 is the stop signal. A small fixed array keeps the common wait
  // free of allocations, which every transfer piece goes through; longer
  // lists (the children the process starter watches) get a vector.
  constexpr std::size_t kInlineItems = 7;
  PollEntry inline_fds[kInlineItems + 1];
  std::vector<PollEntry> more_fds;
  PollEntry* fds = inline_fds;
  if (items.size() > kInlineItems) {
    more_fds.resize(items.size() + 1);
    fds = more_fds.data();
  }
  for (;;) {
    if (stop != nullptr && stop->Raised()) return {WaitResult::kStopped};
    fds[0] = {stop != nullptr ? stop->fd() : kNoSocket, POLLIN, 0};
    for (std::size_t i = 0; i < items.size(); ++i) fds[i + 1] = {items[i].fd, items[i].events, 0};
    const auto left = deadline.Remaining();
    const int timeout =
        left.count() < 0 ? -1 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    const int ready = PollSockets(fds, items.size() + 1, timeout);
    if (ready < 0) {
      const int error = LastSocketError();
      if (IsInterrupted(error)) continue;
      throw SocketError("poll failed: " + SocketErrorText(error));
    }
    if (fds[0].revents != 0) return {WaitResult::kStopped};
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (fds[i + 1].revents != 0) return {WaitResult::kReady, i};
    }
    if (ready == 0 && timeout >= 0) {
      // poll may wake a little early on a coarse clock; only the deadline decides.
      if (deadline.Remaining().count() == 0) return {WaitResult::kTimedOut};
    }
  }
}

}  // namespace qftp::platform
