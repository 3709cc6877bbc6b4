/*
 * Sends the initial lines and both logging calls through Print under one mutex, so entries from
 * different threads do not mix.
 */
#include "app/console_log.h"

#include "app/printable_log_line.h"

namespace qftp::app {

ConsoleLog::ConsoleLog(std::ostream& out, const std::vector<std::string>& initial_lines)
    : out_(out) {
  std::lock_guard lock(mutex_);
  for (const std::string& line : initial_lines) Print(line);
}

void ConsoleLog::LogNewest(std::string line) {
  std::lock_guard lock(mutex_);
  Print(std::move(line));
}

void ConsoleLog::LogAppend(std::string line) {
  std::lock_guard lock(mutex_);
  Print(std::move(line));
}

void ConsoleLog::Clear() {
  std::lock_guard lock(mutex_);
  // DropBoxServer::LogSaved clears once the count exceeds 500, so 501 becomes 0 here.
  line_count_ = 0;
}

std::size_t ConsoleLog::LineCount() const {
  std::lock_guard lock(mutex_);
  return line_count_;
}

void ConsoleLog::Print(std::string line) {
  // The newline is added after PrintableLogLine, which would show it as "?".
  out_ << PrintableLogLine(std::move(line)) << '\n';
  out_.flush();
  ++line_count_;
}

}  // namespace qftp::app
