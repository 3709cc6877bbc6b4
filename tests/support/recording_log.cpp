/*
 * Records log calls under one mutex, so that a test can check them while another thread logs.
 * Clear resets only the line count and leaves logged_ whole, so waits and searches still see
 * earlier lines. Each added line wakes the threads in WaitFor.
 */
#include "support/recording_log.h"

#include <algorithm>

namespace qftp::test {

void RecordingLog::LogNewest(std::string line) {
  std::lock_guard lock(mutex_);
  logged_.push_back(std::move(line));
  ++line_count_;
  changed_.notify_all();
}

// Recorded just as LogNewest does it, so Logged() does not show which was called.
void RecordingLog::LogAppend(std::string line) {
  LogNewest(std::move(line));
}

void RecordingLog::Clear() {
  std::lock_guard lock(mutex_);
  line_count_ = 0;
  ++clear_count_;
}

std::size_t RecordingLog::ClearCount() const {
  std::lock_guard lock(mutex_);
  return clear_count_;
}

std::size_t RecordingLog::LineCount() const {
  std::lock_guard lock(mutex_);
  return line_count_;
}

std::vector<std::string> RecordingLog::Logged() const {
  std::lock_guard lock(mutex_);
  return logged_;
}

// Lines logged before the call count too, so the wait may end at once.
bool RecordingLog::WaitFor(const std::string& line, std::size_t times,
                           std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] {
    return static_cast<std::size_t>(std::count(logged_.begin(), logged_.end(), line)) >= times;
  });
}

std::size_t RecordingLog::CountContaining(const std::string& part) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(logged_.begin(), logged_.end(), [&](const auto& l) {
    return l.find(part) != std::string::npos;
  }));
}

}  // namespace qftp::test
