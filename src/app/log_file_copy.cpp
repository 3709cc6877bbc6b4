#include "app/log_file_copy.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "app/printable_log_line.h"
#include "listing/date_parts.h"
#include "platform/time/local_time.h"

namespace qftp::app {

namespace {

// The local date as YYYY-MM-DD.
std::string TodayText() {
  const TDateParts today = DecodeDateTime(platform::NowLocalDateTime());
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", today.Year, today.Month, today.Day);
  return text;
}

// The file at `path` opened for appending, created when missing.
platform::File OpenAppending(const std::string& path) {
  // Made by whoever comes first: another program (or a rotation) may
  // create it in between, and then it is opened as it is.
  platform::File created = platform::File::CreateExclusive(path);
  created.Close();
  return platform::File::OpenForAppending(path);
}

}  // namespace

LogFileCopy::LogFileCopy(ActivityLog& log, const std::string& path) : log_(log), path_(path) {
  if (path_.empty()) return;
  try {
    file_ = OpenAppending(path_);
  } catch (const platform::FileError& error) {
    log_.LogNewest("Log file " + path_ + " cannot be opened (" + error.what() +
                   "); the log is not copied to a file");
    return;
  }
  writer_ = std::thread([this] { Run(); });
}

LogFileCopy::~LogFileCopy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void LogFileCopy::LogNewest(std::string line) {
  std::lock_guard lock(mutex_);
  Copy(line);
  log_.LogNewest(std::move(line));
}

void LogFileCopy::LogAppend(std::string line) {
  std::lock_guard lock(mutex_);
  Copy(line);
  log_.LogAppend(std::move(line));
}

void LogFileCopy::Clear() {
  std::lock_guard lock(mutex_);
  log_.Clear();
}

std::size_t LogFileCopy::LineCount() const {
  return log_.LineCount();
}

void LogFileCopy::RequestRepaint() {
  log_.RequestRepaint();
}

void LogFileCopy::Copy(const std::string& line) {
  if (!writer_.joinable()) return;
  if (waiting_.size() >= kMostWaiting) {
    ++left_out_;
    return;
  }
  if (waiting_.empty()) changed_.notify_one();
  // The window shows one day; a file spans many, so its lines carry the date.
  waiting_.push_back(TodayText() + " " + PrintableLogLine(line) + "\n");
}

void LogFileCopy::Run() {
  bool failing = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, everything written
    std::deque<std::string> lines = std::exchange(waiting_, {});
    if (const std::size_t left_out = std::exchange(left_out_, 0)) {
      lines.push_back(std::to_string(left_out) +
                      " lines left out of this file: they came faster than it took them\n");
    }
    lock.unlock();
    std::string batch;
    for (const std::string& line : lines) batch += line;
    try {
      // One write per batch: each line is in the file once written, and a
      // flood costs few calls.
      file_.WriteAt(0, batch);
      failing = false;
    } catch (const platform::FileError& error) {
      // Said once per run of failures; the next batch tries again (a full
      // disk may get room).
      if (!std::exchange(failing, true)) {
        log_.LogNewest("Log file " + path_ + " cannot be written (" + error.what() + ")");
      }
    }
    lock.lock();
  }
}

}  // namespace qftp::app
