// Slows down password guessing from one address across connections. The
// engine's own lock-out counts refusals per connection only, so a client that
// reconnects after every refusal could otherwise try thousands of passwords a
// second. Here refusals are counted per peer address: once an address has
// been refused often enough within a window, every further login attempt
// from it waits before it is answered, each wait twice the one before up to
// a ceiling, until the address stays quiet (no refusal) for a whole window.
//
// Thread-safe: sessions of many connections ask and report at once. The
// table is bounded; quiet entries go first and, when it is still full, the
// one refused longest ago.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qftp::app {

// The numbers that make the throttle; the defaults are the program's.
struct LoginThrottleLimits {
  // Refusals within `window` from one address that start the delays.
  std::size_t refusals = 5;
  // The window for counting, and the quiet time that ends the delays.
  std::chrono::milliseconds window{60000};
  // The first wait; each refusal while delayed doubles it up to `longest_delay`.
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds longest_delay{30000};
  // Addresses remembered at most.
  std::size_t max_addresses = 4096;
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::milliseconds;

  using Limits = LoginThrottleLimits;

  explicit LoginThrottle(Limits limits = {}, std::function<Clock::time_point()> now = Clock::now);

  // How long the answer to a login attempt from `address` waits: zero unless
  // the address is being delayed.
  Duration DelayFor(const std::string& address);

  // Counts a refused login from `address`. True when this refusal is the one
  // that starts the delays for it (the moment to say so in the log).
  bool RecordRefusal(const std::string& address);

  // Addresses currently remembered.
  std::size_t Size() const;

 private:
  struct Entry {
    std::deque<Clock::time_point> recent;  // refusals within the window, oldest first
    Clock::time_point last_refusal;
    bool delaying = false;
    Duration next_delay{0};
  };

  bool Quiet(const Entry& entry, Clock::time_point now) const;
  // Makes room for one more address (lock held).
  void DropOldEntries(Clock::time_point now);

  const Limits limits_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qftp::app
