// Blocking waits on one descriptor that also end when the server stops.
// Every wait of the platform goes through here: none spins, none polls on a
// timer of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "platform/net/socket_api.h"
#include "platform/stop_signal.h"

namespace qftp::platform {

// A point in time to wait until; a negative timeout means no limit.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout);
  // Time left, rounded up to whole milliseconds; negative when unlimited,
  // zero once passed.
  std::chrono::milliseconds Remaining() const;

 private:
  bool unlimited_;
  std::chrono::steady_clock::time_point end_;
};

enum class WaitResult { kReady, kStopped, kTimedOut };

// Blocks until `fd` reports one of `events` (errors and hang-ups count as
// ready, so that the following call reports them), `stop` is raised, or the
// deadline passes. A negative `fd` waits for the stop signal or the deadline
// only; a null `stop` waits for the descriptor only. A raised stop signal wins
// over a ready descriptor. Interrupted polls are resumed with the time left.
// Throws SocketError when poll itself fails.
WaitResult WaitForFd(NativeSocket fd, short events, const StopSignal* stop,
                     const Deadline& deadline);

// One descriptor of a multi-descriptor wait and the poll events wanted.
struct WaitItem {
  NativeSocket fd;
  short events;
};

// What WaitForAny reports: the index of the first ready item (in the order
// given), or that the stop was raised or the deadline passed.
struct AnyResult {
  WaitResult result;
  std::size_t index = 0;
};

// As WaitForFd over several descriptors at once; negative descriptors are
// left out of the wait. The single wait every blocking call of the platform
// goes through.
AnyResult WaitForAny(std::span<const WaitItem> items, const StopSignal* stop,
                     const Deadline& deadline);

}  // namespace qftp::platform
