/*
 * Books an answer time for each login attempt, from one mutex-guarded table of entries keyed by
 * address. Reserve places a new attempt; Remaining reports the wait left and places the attempt
 * again, under its old deadline, if its entry has been erased or replaced since. Both rely on
 * Place, which grants immediate answers first and spaced slots afterwards. RecordSuccess only
 * erases the entry: waiting turns notice by the schedule number.
 */
#include "app/login_throttle.h"

#include <algorithm>

namespace qftp::app {

LoginThrottle::LoginThrottle(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

bool LoginThrottle::Quiet(const Entry& entry, Clock::time_point now) const {
  // While slots are booked ahead, last_answer lies after now and the difference is negative, so
  // such an entry does not count as quiet.
  return now - entry.last_answer >= limits_.window;
}

LoginThrottle::Turn LoginThrottle::Reserve(const std::string& address) {
  const Clock::time_point now = now_();
  const std::lock_guard lock(mutex_);
  return Place(address, now, now + limits_.longest_delay);
}

LoginThrottle::Duration LoginThrottle::Remaining(const std::string& address, Turn& turn) {
  const Clock::time_point now = now_();
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(address);
  if (found == entries_.end() || found->second.schedule != turn.schedule) {
    turn = Place(address, now, turn.deadline);
  }
  if (turn.answer_at <= now) return Duration::zero();
  // Rounded up, so that a wait of this length does not end a fraction of a millisecond before the
  // slot.
  return std::chrono::ceil<Duration>(turn.answer_at - now);
}

void LoginThrottle::RecordSuccess(const std::string& address) {
  const std::lock_guard lock(mutex_);
  entries_.erase(address);
}

LoginThrottle::Turn LoginThrottle::Place(const std::string& address, Clock::time_point now,
                                         Clock::time_point deadline) {
  auto found = entries_.find(address);
  if (found != entries_.end() && Quiet(found->second, now)) {
    entries_.erase(found);
    found = entries_.end();
  }
  if (found == entries_.end()) {
    if (entries_.size() >= limits_.max_addresses) DropOldEntries(now);
    Entry fresh;
    fresh.schedule = ++schedules_made_;
    fresh.last_answer = now;
    found = entries_.emplace(address, std::move(fresh)).first;
  }
  Entry& entry = found->second;
  Turn turn;
  turn.deadline = deadline;
  turn.schedule = entry.schedule;
  if (!entry.delaying) {
    while (!entry.recent.empty() && now - entry.recent.front() >= limits_.window) {
      entry.recent.pop_front();
    }
    if (entry.recent.size() < limits_.refusals) {
      entry.recent.push_back(now);
      // The caller reads now before taking the lock, so a thread that waited for it may bring an
      // earlier time; max keeps last_answer from moving back.
      entry.last_answer = std::max(entry.last_answer, now);
      turn.answer_at = now;
      turn.has_slot = true;
      return turn;
    }
    // The burst is spent: from here on answers are spaced, until a success
    // or a quiet window.
    entry.delaying = true;
    entry.recent.clear();
    entry.next_delay = limits_.first_delay;
    entry.next_slot = entry.last_answer + limits_.first_delay;
    turn.started_delays = true;
  }
  const Clock::time_point slot = std::max(now, entry.next_slot);
  if (slot > deadline) {
    // Taking it would hold this attempt beyond the ceiling; the schedule is
    // left as it is, for attempts that can wait for it.
    turn.answer_at = deadline;
    return turn;
  }
  // With the defaults, ten attempts arriving together at 0 s get five answers at 0, then slots at
  // 1, 3, 7 and 15 s; the tenth would need 31 s, past its 30 s deadline, and gets none.
  entry.next_delay = std::min(entry.next_delay * 2, limits_.longest_delay);
  entry.next_slot = slot + entry.next_delay;
  entry.last_answer = slot;
  turn.answer_at = slot;
  turn.has_slot = true;
  return turn;
}

std::size_t LoginThrottle::Size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void LoginThrottle::DropOldEntries(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) { return Quiet(item.second, now); });
  // The empty check matters when max_addresses is 0: erasing end() below would be undefined.
  if (entries_.size() < limits_.max_addresses || entries_.empty()) return;
  const auto oldest = std::min_element(
      entries_.begin(), entries_.end(),
      [](const auto& a, const auto& b) { return a.second.last_answer < b.second.last_answer; });
  entries_.erase(oldest);
}

}  // namespace qftp::app
