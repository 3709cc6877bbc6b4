#include "app/log_flood.h"

#include <utility>
#include <vector>

#include "app/log_prefix.h"

namespace qftp::app {

LogFlood::LogFlood(ActivityLog& log, std::function<std::string()> time_of_day)
    : log_(log), time_of_day_(std::move(time_of_day)), summaries_([this] { Run(); }) {}

LogFlood::~LogFlood() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  summaries_.join();
}

bool LogFlood::Admit(const std::string& address, FloodEvent event) {
  FloodCounter::Verdict verdict;
  {
    std::lock_guard lock(mutex_);
    verdict = counter_.Admit(address, event, Clock::now());
  }
  // The thread sleeps until the earliest summary it knows of: this one may
  // be earlier.
  if (verdict == FloodCounter::Verdict::kLeaveOutFirst) changed_.notify_all();
  return verdict == FloodCounter::Verdict::kLog;
}

void LogFlood::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::vector<FloodCounter::Summary> due = counter_.TakeDue(Clock::now());
    if (!due.empty()) {
      lock.unlock();
      const std::string time = time_of_day_();
      for (const FloodCounter::Summary& summary : due) {
        log_.LogNewest(LogPrefix(time, summary.address) + SummaryText(summary));
      }
      lock.lock();
      continue;
    }
    // Without anything left out there is nothing to wait for but a flood's
    // start or the stop, both of which notify.
    if (const std::optional<Clock::time_point> next = counter_.NextDue()) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace qftp::app
