#include "app/login_throttle.h"

#include <algorithm>

namespace qftp::app {

LoginThrottle::LoginThrottle(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

bool LoginThrottle::Quiet(const Entry& entry, Clock::time_point now) const {
  return now - entry.last_refusal >= limits_.window;
}

LoginThrottle::Duration LoginThrottle::DelayFor(const std::string& address) {
  const Clock::time_point now = now_();
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(address);
  if (found == entries_.end()) return Duration::zero();
  if (Quiet(found->second, now)) {
    entries_.erase(found);
    return Duration::zero();
  }
  return found->second.delaying ? found->second.next_delay : Duration::zero();
}

bool LoginThrottle::RecordRefusal(const std::string& address) {
  const Clock::time_point now = now_();
  const std::lock_guard lock(mutex_);
  auto found = entries_.find(address);
  if (found != entries_.end() && Quiet(found->second, now)) {
    entries_.erase(found);
    found = entries_.end();
  }
  if (found == entries_.end()) {
    if (entries_.size() >= limits_.max_addresses) DropOldEntries(now);
    found = entries_.emplace(address, Entry{}).first;
  }
  Entry& entry = found->second;
  entry.last_refusal = now;
  if (entry.delaying) {
    entry.next_delay = std::min(entry.next_delay * 2, limits_.longest_delay);
    return false;
  }
  entry.recent.push_back(now);
  while (!entry.recent.empty() && now - entry.recent.front() >= limits_.window) {
    entry.recent.pop_front();
  }
  if (entry.recent.size() < limits_.refusals) return false;
  entry.delaying = true;
  entry.recent.clear();
  entry.next_delay = limits_.first_delay;
  return true;
}

std::size_t LoginThrottle::Size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void LoginThrottle::DropOldEntries(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) { return Quiet(item.second, now); });
  if (entries_.size() < limits_.max_addresses || entries_.empty()) return;
  const auto oldest = std::min_element(
      entries_.begin(), entries_.end(),
      [](const auto& a, const auto& b) { return a.second.last_refusal < b.second.last_refusal; });
  entries_.erase(oldest);
}

}  // namespace qftp::app
