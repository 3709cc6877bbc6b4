// The activity log in console mode: no window, every line printed.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/activity_log.h"

namespace qftp::app {

// Prints every logged line to an output stream, one line per entry followed
// by "\n" and a flush, in the order logged (a console has no top, so
// LogNewest and LogAppend both print at the end). Control characters in a
// line are shown as "?" (PrintableLogLine). Clear prints nothing; it only
// resets the count. Thread-safe.
class ConsoleLog : public ActivityLog {
 public:
  // Prints `initial_lines` at once. `out` is not owned and must outlive the
  // log.
  ConsoleLog(std::ostream& out, const std::vector<std::string>& initial_lines);

  void LogNewest(std::string line) override;
  void LogAppend(std::string line) override;
  void Clear() override;
  std::size_t LineCount() const override;

 private:
  void Print(std::string line);  // REQUIRES: mutex_ held.

  mutable std::mutex mutex_;  // guards out_ and line_count_, orders the calls
  std::ostream& out_;
  std::size_t line_count_ = 0;
};

}  // namespace qftp::app
