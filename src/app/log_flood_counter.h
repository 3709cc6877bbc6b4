// The counting behind flood summaries: which lines of one event from one
// address go to the activity log, and how many were left out. No clock, no
// lock, no thread: the caller passes the time and serialises the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qftp::app {

// The events a client can make the log repeat as often as it connects.
enum class FloodEvent {
  kConnection,    // a control connection's connect and disconnect lines
  kStrangerData,  // a stranger's connection to a passive port, closed
};

// Per address and event, windows of kWindow: the first kMostLines lines of
// a window are logged, the rest counted. A window starts with the first
// line after the previous one ended; once it has ended, what it left out is
// due as one summary.
class FloodCounter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMostLines = 100;
  static constexpr std::chrono::seconds kWindow{10};
  // Addresses and events tracked at once; past it, a new one is logged
  // untracked (memory stays bounded even if every line came from elsewhere).
  static constexpr std::size_t kMostKeys = 4096;

  struct Summary {
    std::string address;
    FloodEvent event;
    std::size_t left_out;
  };

  enum class Verdict {
    kLog,
    kLeaveOut,
    kLeaveOutFirst,  // the window's first line left out: a summary will be due
  };

  // Whether a line of `event` from `address` at `now` is to be logged.
  // Also ends the key's window when it has passed (see TakeDue).
  Verdict Admit(const std::string& address, FloodEvent event, Clock::time_point now);

  // The summaries of windows that ended by `now` having left lines out,
  // and forgets every ended window.
  std::vector<Summary> TakeDue(Clock::time_point now);

  // When the earliest window that left lines out ends; nullopt when none did.
  std::optional<Clock::time_point> NextDue() const;

 private:
  struct Window {
    Clock::time_point start;
    std::size_t lines = 0;
    std::size_t left_out = 0;
  };
  using Key = std::pair<std::string, FloodEvent>;

  std::map<Key, Window> windows_;
  // Summaries of windows ended inside Admit, until TakeDue hands them out.
  std::vector<Summary> ended_;
};

// "1,234 connection lines left out in the last 10 s (too many from this
// address)", to follow the address's log prefix.
std::string SummaryText(const FloodCounter::Summary& summary);

}  // namespace qftp::app
