// An activity log that keeps every operation, for checking log lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/activity_log.h"

namespace qftp::test {

class RecordingLog : public app::ActivityLog {
 public:
  void LogNewest(std::string line) override;
  void LogAppend(std::string line) override;
  void Clear() override;
  std::size_t LineCount() const override;

  // Every line logged so far, in the order logged (clears not applied).
  std::vector<std::string> Logged() const;
  // Waits (bounded) until `line` has been logged `times` times.
  bool WaitFor(const std::string& line, std::size_t times = 1,
               std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
  // How often the log was emptied.
  std::size_t ClearCount() const;
  // How often a line containing `part` was logged.
  std::size_t CountContaining(const std::string& part) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> logged_;
  std::size_t line_count_ = 0;
  std::size_t clear_count_ = 0;
};

}  // namespace qftp::test
