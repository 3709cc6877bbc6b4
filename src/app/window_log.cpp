/*
 * Posts log lines to the window and counts them under one lock, so LineCount reports the lines
 * queued since the last clear, which the window may not have drawn yet.
 */
#include "app/window_log.h"

#include "app/printable_log_line.h"

namespace qftp::app {

WindowLog::WindowLog(platform::MainWindow& window, const std::vector<std::string>& initial_lines)
    : window_(window) {
  std::lock_guard lock(mutex_);
  for (const std::string& line : initial_lines) {
    window_.PostAppend(PrintableLogLine(line));
    ++line_count_;
  }
}

void WindowLog::LogNewest(std::string line) {
  std::lock_guard lock(mutex_);
  window_.PostInsertTop(PrintableLogLine(std::move(line)));
  ++line_count_;
}

void WindowLog::LogAppend(std::string line) {
  std::lock_guard lock(mutex_);
  window_.PostAppend(PrintableLogLine(std::move(line)));
  ++line_count_;
}

void WindowLog::Clear() {
  std::lock_guard lock(mutex_);
  window_.PostClear();
  line_count_ = 0;
}

std::size_t WindowLog::LineCount() const {
  std::lock_guard lock(mutex_);
  return line_count_;
}

// Takes no lock, since a repaint adds and removes no lines and leaves the count as it is.
void WindowLog::RequestRepaint() {
  window_.PostRepaint();
}

}  // namespace qftp::app
