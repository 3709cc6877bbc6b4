// Slows down password guessing from one address, however many connections
// it uses. The engine's own lock-out counts refusals per connection only, so
// a client that reconnects, or keeps many connections open, could otherwise
// try thousands of passwords a second.
//
// Each address has one schedule of answer slots. Every login attempt takes
// the next slot before its password is compared, so attempts still in flight
// count, not only the refusals already given: the first few within a window
// are answered at once, then one slot after another, each gap twice the one
// before up to a ceiling. Attempts arriving together are thus answered one
// after the other. No attempt waits longer than the ceiling: one whose slot
// would lie further ahead gets none and is given up unanswered when the
// ceiling has passed. A successful login, or a window without a slot, starts
// the address afresh; attempts still waiting then take slots of the new
// schedule.
//
// Thread-safe: sessions of many connections ask at once. The table is
// bounded; quiet entries go first and, when it is still full, the one
// answered longest ago.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qftp::app {

// The numbers that make the throttle; the defaults are the program's.
struct LoginThrottleLimits {
  // Attempts within `window` from one address answered without delay.
  std::size_t refusals = 5;
  // The window for counting them, and the quiet time that ends the delays.
  std::chrono::milliseconds window{60000};
  // The first gap between delayed answers; each slot taken doubles it up to
  // `longest_delay`, which also bounds every single wait.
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

  // One login attempt's place in its address's schedule.
  struct Turn {
    // When it may be answered; without a slot, when it is given up.
    Clock::time_point answer_at;
    // Its arrival plus the ceiling: it waits no longer, whatever happens.
    Clock::time_point deadline;
    bool has_slot = false;
    // Taking it began the delays for its address (the moment to log so).
    bool started_delays = false;
    // The schedule the slot belongs to; a new one replaces it on a reset.
    std::uint64_t schedule = 0;
  };

  explicit LoginThrottle(Limits limits = {}, std::function<Clock::time_point()> now = Clock::now);

  // Takes the next slot for an attempt from `address` arriving now.
  Turn Reserve(const std::string& address);

  // How long `turn` still waits: until its slot, or, without one, until it
  // is given up. When its address was started afresh meanwhile, the turn
  // first takes a slot of the new schedule (not beyond its deadline).
  Duration Remaining(const std::string& address, Turn& turn);

  // A correct password from `address`: its schedule starts afresh.
  void RecordSuccess(const std::string& address);

  // Addresses currently remembered.
  std::size_t Size() const;

 private:
  struct Entry {
    std::uint64_t schedule = 0;
    std::deque<Clock::time_point> recent;  // undelayed attempts within the window
    bool delaying = false;
    Clock::time_point next_slot;    // while delaying: the earliest free slot
    Duration next_delay{0};         // the gap after that slot
    Clock::time_point last_answer;  // the latest slot given (may lie ahead)
  };

  // Reserve's work for an attempt that waits until `deadline` at most (lock held).
  Turn Place(const std::string& address, Clock::time_point now, Clock::time_point deadline);
  bool Quiet(const Entry& entry, Clock::time_point now) const;
  // Makes room for one more address (lock held).
  void DropOldEntries(Clock::time_point now);

  const Limits limits_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t schedules_made_ = 0;
};

}  // namespace qftp::app
