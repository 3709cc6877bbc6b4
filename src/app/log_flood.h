// Keeps a client that connects in a flood from flooding the activity log:
// past FloodCounter::kMostLines lines of one event from one address in
// FloodCounter::kWindow, its further lines are left out, and a summary line
// says how many, once the window has ended (so also after the flood).
//
// The summaries come from a thread of their own, so that none waits for
// the next line of a flood that has stopped. It sleeps while no window has
// left anything out and is joined on destruction, at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/activity_log.h"
#include "app/log_flood_counter.h"

namespace qftp::app {

class LogFlood {
 public:
  using Clock = FloodCounter::Clock;

  // `log` and the functions must outlive this object; `time_of_day` stamps
  // the summaries as the other lines are stamped.
  LogFlood(ActivityLog& log, std::function<std::string()> time_of_day);
  ~LogFlood();
  LogFlood(const LogFlood&) = delete;
  LogFlood& operator=(const LogFlood&) = delete;

  // Whether the line of `event` from `address` is to be logged now.
  // Thread-safe; never waits for the log.
  bool Admit(const std::string& address, FloodEvent event);

 private:
  void Run();

  ActivityLog& log_;
  std::function<std::string()> time_of_day_;
  std::mutex mutex_;
  std::condition_variable changed_;
  FloodCounter counter_;   // Guarded by mutex_.
  bool stopping_ = false;  // Guarded by mutex_.
  std::thread summaries_;  // Last: starts once the rest is made.
};

}  // namespace qftp::app
