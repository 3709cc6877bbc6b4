#include "app/log_flood_counter.h"

#include "app/log_prefix.h"

namespace qftp::app {

FloodCounter::Verdict FloodCounter::Admit(const std::string& address, FloodEvent event,
                                          Clock::time_point now) {
  auto it = windows_.find(Key{address, event});
  if (it != windows_.end() && now - it->second.start >= kWindow) {
    if (it->second.left_out > 0) ended_.push_back({address, event, it->second.left_out});
    windows_.erase(it);
    it = windows_.end();
  }
  if (it == windows_.end()) {
    if (windows_.size() >= kMostKeys) {
      for (Summary& summary : TakeDue(now)) ended_.push_back(std::move(summary));
    }
    if (windows_.size() >= kMostKeys) return Verdict::kLog;
    it = windows_.emplace(Key{address, event}, Window{now}).first;
  }
  Window& window = it->second;
  if (window.lines < kMostLines) {
    ++window.lines;
    return Verdict::kLog;
  }
  return ++window.left_out == 1 ? Verdict::kLeaveOutFirst : Verdict::kLeaveOut;
}

std::vector<FloodCounter::Summary> FloodCounter::TakeDue(Clock::time_point now) {
  std::vector<Summary> due = std::move(ended_);
  ended_.clear();
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < kWindow) {
      ++it;
      continue;
    }
    if (it->second.left_out > 0)
      due.push_back({it->first.first, it->first.second, it->second.left_out});
    it = windows_.erase(it);
  }
  return due;
}

std::optional<FloodCounter::Clock::time_point> FloodCounter::NextDue() const {
  // A summary ended inside Admit is due at once.
  if (!ended_.empty()) return Clock::time_point{};
  std::optional<Clock::time_point> next;
  for (const auto& [key, window] : windows_) {
    if (window.left_out == 0) continue;
    const Clock::time_point end = window.start + kWindow;
    if (!next || end < *next) next = end;
  }
  return next;
}

std::string SummaryText(const FloodCounter::Summary& summary) {
  const char* what = summary.event == FloodEvent::kConnection ? " connection lines"
                                                              : " refused data connection lines";
  return GroupedCount(summary.left_out) + what +
         " left out in the last 10 s (too many from this address)";
}

}  // namespace qftp::app
