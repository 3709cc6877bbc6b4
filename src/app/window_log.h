// The activity log shown in the main window's log box.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "app/activity_log.h"
#include "platform/window/main_window.h"

namespace qftp::app {

// Hands every operation to the window thread through the window's queue, in
// the order of the calls; never waits for the window. Control characters in a
// line are shown as "?" (PrintableLogLine). Thread-safe.
//
// Only the program and the window tests link the window library; nothing
// else may use this class.
class WindowLog : public ActivityLog {
 public:
  // Queues `initial_lines` at once. `window` is not owned and must outlive
  // the log and every thread that logs.
  WindowLog(platform::MainWindow& window, const std::vector<std::string>& initial_lines);

  void LogNewest(std::string line) override;
  void LogAppend(std::string line) override;
  void Clear() override;
  std::size_t LineCount() const override;
  void RequestRepaint() override;

 private:
  // Held while an operation is queued, so that the count follows the order
  // in which the window applies the operations.
  mutable std::mutex mutex_;  // guards line_count_
  platform::MainWindow& window_;
  std::size_t line_count_ = 0;
};

}  // namespace qftp::app
