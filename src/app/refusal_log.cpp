/*
 * Turns refused connections into log lines without writing one for each. Refused looks up the
 * address under the mutex, merely counts while its last line is recent, and otherwise builds a
 * line that reports and resets the count. MakeRoom bounds the table before a new address enters.
 */
#include "app/refusal_log.h"

#include <algorithm>
#include <utility>

#include "platform/time/local_time.h"

namespace qftp::app {

std::string RefusalReason(const platform::SessionRefusal& refusal) {
  const std::string open = std::to_string(refusal.limit) + " sessions open";
  if (refusal.cap == platform::SessionRefusal::Cap::kPerAddress) {
    return open + " (MaxSessionsPerAddress)";
  }
  return open + " in all, the most the descriptor limit allows";
}

RefusalLog::RefusalLog(ActivityLog& log, std::function<Clock::time_point()> now,
                       std::function<std::string()> time_of_day)
    : log_(log), now_(std::move(now)), time_of_day_(std::move(time_of_day)) {}

RefusalLog::RefusalLog(ActivityLog& log) : RefusalLog(log, Clock::now, platform::LongTimeNow) {}

void RefusalLog::Refused(const platform::SessionRefusal& refusal) {
  const Clock::time_point now = now_();
  std::string line;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(refusal.address);
    if (it != entries_.end() && now - it->second.logged < kQuietTime) {
      // The logged time stays as it is, so a steady flood still gets a new line once kQuietTime
      // has passed.
      ++it->second.unlogged;
      return;
    }
    if (it == entries_.end()) {
      MakeRoom(now);
      it = entries_.emplace(refusal.address, Entry{}).first;
    }
    Entry& entry = it->second;
    const std::string time = time_of_day_();
    line = time + " Connections from " + refusal.address + " refused: " + RefusalReason(refusal);
    if (entry.unlogged > 0) {
      // The count excludes the present refusal, hence the 1: three unlogged ones read as "4
      // refused".
      line += "; " + std::to_string(entry.unlogged + 1) + " refused since " + entry.logged_at;
    }
    // Overwritten only now, because the line needs the old count and time.
    entry = {now, time, 0};
  }
  // Called after the lock is released, so other refusals need not wait for this call.
  log_.LogNewest(std::move(line));
}

void RefusalLog::MakeRoom(Clock::time_point now) {
  if (entries_.size() < kMaxAddresses) return;
  // An address quiet for a minute gets a fresh line anyway; only the count
  // of its last minute's refusals is lost.
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.logged >= kQuietTime; });
  if (entries_.size() < kMaxAddresses) return;
  entries_.erase(std::min_element(
      entries_.begin(), entries_.end(),
      [](const auto& a, const auto& b) { return a.second.logged < b.second.logged; }));
}

}  // namespace qftp::app
