// The activity log with a copy in a file (the LogFile setting), so that the
// record outlives the window: every line logged from here on is appended to
// the file as well, oldest first, one per line.
//
// Lines reach the file from a writer thread of its own: a slow disk never
// holds up a session. Up to kMostWaiting lines wait for it; past that,
// lines are left out of the file (not of the log) and the file says how
// many. The file is opened for appending, so that a rotation that empties
// it in place (copytruncate) is followed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app/activity_log.h"
#include "platform/files/file.h"

namespace qftp::app {

class LogFileCopy : public ActivityLog {
 public:
  static constexpr std::size_t kMostWaiting = 10000;

  // Forwards every operation to `log` (not owned; must outlive this). With
  // an empty `path` that is all; otherwise opens (creates when missing) the
  // file at `path`, and when that fails logs one line saying so and copies
  // nothing.
  LogFileCopy(ActivityLog& log, const std::string& path);
  // Writes what still waits, then ends the writer.
  ~LogFileCopy() override;
  LogFileCopy(const LogFileCopy&) = delete;
  LogFileCopy& operator=(const LogFileCopy&) = delete;

  void LogNewest(std::string line) override;
  void LogAppend(std::string line) override;
  // Empties the log only: the file keeps the record.
  void Clear() override;
  std::size_t LineCount() const override;
  void RequestRepaint() override;

 private:
  void Copy(const std::string& line);  // REQUIRES: mutex_ held.
  void Run();

  ActivityLog& log_;
  const std::string path_;
  platform::File file_;  // Only the writer uses it once it runs.
  // Held while a line goes to the log and the file's queue, so that the
  // file has the lines in the order the log got them.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;  // Guarded by mutex_.
  std::size_t left_out_ = 0;         // Guarded by mutex_.
  bool stopping_ = false;            // Guarded by mutex_.
  std::thread writer_;               // Last: starts once the rest is made.
};

}  // namespace qftp::app
