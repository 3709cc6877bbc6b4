// The activity log's lines for connections the session caps refused: at
// most one line per address and minute, however many connections a flood
// brings, and the next one says how many were refused in between.
//
// Thread-safe: the accepting threads of both ports report here. Never waits
// for the log (ActivityLog hands lines over).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/activity_log.h"
#include "platform/net/session_limits.h"

namespace qftp::app {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  // Addresses remembered at most; the one logged longest ago goes first.
  static constexpr std::size_t kMaxAddresses = 4096;
  static constexpr std::chrono::minutes kQuietTime{1};

  // `now` measures the minute, `time_of_day` stamps the lines as the
  // connection lines are stamped.
  RefusalLog(ActivityLog& log, std::function<Clock::time_point()> now,
             std::function<std::string()> time_of_day);
  explicit RefusalLog(ActivityLog& log);

  // One refused connection. Logs "<time> Connections from <address>
  // refused: 50 sessions open (MaxSessionsPerAddress)" (or the total cap's
  // reason) unless the address had a line less than a minute ago. A line
  // that follows refusals left unlogged adds "; <n> refused since <time of
  // the previous line>", this one counted.
  void Refused(const platform::SessionRefusal& refusal);

 private:
  struct Entry {
    Clock::time_point logged;
    std::string logged_at;     // its time of day, as the line showed it
    std::size_t unlogged = 0;  // refusals since, without a line
  };

  // Makes room for one more address. Under mutex_.
  void MakeRoom(Clock::time_point now);

  ActivityLog& log_;
  std::function<Clock::time_point()> now_;
  std::function<std::string()> time_of_day_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // Guarded by mutex_.
};

// Why a connection was refused, as the log says it:
// "50 sessions open (MaxSessionsPerAddress)".
std::string RefusalReason(const platform::SessionRefusal& refusal);

}  // namespace qftp::app
