// The post-upload programs waiting their turn: started in the order their
// uploads completed, at most a fixed number running at once, so that a burst
// of uploads with a slow program does not start a program per upload at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/activity_log.h"
#include "platform/process/process_start.h"

namespace qftp::app {

// Starts programs on a thread of its own (made with the first one queued);
// the session threads that queue them never wait. The thread sleeps until a
// run is queued or Stop() begins.
class PostRunQueue {
 public:
  // How a run's program is started (ProcessStarter::Start by default); may
  // throw. Tests put a failing one here.
  using StartProgram =
      std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

  // `program` is the post-upload program (the PostRun setting), `limit` how
  // many of it run at once (at least 1). `log` is not owned and must outlive
  // this object.
  PostRunQueue(std::string program, std::size_t limit, ActivityLog& log,
               StartProgram start = nullptr);
  // Stop().
  ~PostRunQueue();
  PostRunQueue(const PostRunQueue&) = delete;
  PostRunQueue& operator=(const PostRunQueue&) = delete;

  // Queues a run of the program with the stored file's path, the user name
  // and the password as its three arguments, and returns at once. When its
  // turn comes, "Execute " + program is logged and the program is started
  // (whether or not it could be). A turn that fails with an exception (the
  // start or the wait for it) logs "Not executed: " + `stored_file`, and
  // the queue goes on with the next run. After Stop() the run is not queued
  // but logged "Not executed: " + `stored_file`. The password reaches the
  // program only, never the log. Thread-safe.
  void Enqueue(const std::string& stored_file, const std::string& user,
               const std::string& password);

  // Starts nothing more: each run still waiting is logged "Not executed: " +
  // its stored file, in queue order, and dropped. Programs already started
  // go on running and are not waited for. Waits only for the queue's thread,
  // which ends at once. Idempotent; thread-safe.
  void Stop();

 private:
  struct Run {
    std::string stored_file;
    std::string user;
    std::string password;
  };

  // The queue's thread: takes the oldest run once fewer than limit_
  // programs are running, until Stop().
  void StartInTurn();
  // The oldest run, taken out of the queue; none once Stop() began.
  std::optional<Run> TakeOldest();
  void ReportNotExecuted(const std::string& stored_file) noexcept;
  // Logs every waiting run as not executed and forgets it.
  void DropWaiting();

  const std::string program_;
  const std::size_t limit_;
  ActivityLog& log_;
  platform::ProcessStarter starter_;
  const StartProgram start_;

  std::mutex mutex_;
  std::condition_variable queued_;  // a run was queued, or Stop() began
  std::deque<Run> waiting_;         // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  std::thread thread_;              // guarded by mutex_; joined by Stop()
};

}  // namespace qftp::app
