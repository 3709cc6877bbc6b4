#include "app/post_run_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace qftp::app {

namespace {

// Every wait of the queue's thread has this bound; Stop() ends each at once.
constexpr std::chrono::seconds kWaitBound{1};

}  // namespace

PostRunQueue::PostRunQueue(std::string program, std::size_t limit, ActivityLog& log)
    : program_(std::move(program)), limit_(std::max<std::size_t>(limit, 1)), log_(log) {}

PostRunQueue::~PostRunQueue() {
  Stop();
}

void PostRunQueue::Enqueue(const std::string& stored_file, const std::string& user,
                           const std::string& password) {
  bool queued = false;
  {
    const std::lock_guard lock(mutex_);
    if (!stopping_) {
      try {
        if (!thread_.joinable()) thread_ = std::thread([this] { StartInTurn(); });
        waiting_.push_back(Run{stored_file, user, password});
        queued = true;
      } catch (const std::system_error&) {
        // No thread to start it: the run is reported as not executed.
      }
    }
  }
  if (!queued) {
    log_.LogNewest("Not executed: " + stored_file);
    return;
  }
  queued_.notify_one();
}

void PostRunQueue::Stop() {
  std::thread thread;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  queued_.notify_all();
  starter_.StopWaiting();
  if (thread.joinable()) thread.join();
  DropWaiting();
}

void PostRunQueue::StartInTurn() {
  try {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        queued_.wait_for(lock, kWaitBound, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        if (waiting_.empty()) continue;
      }
      // The oldest run keeps its place while the programs run.
      if (!starter_.WaitForFewerRunning(limit_, kWaitBound)) continue;
      Run run;
      {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        run = std::move(waiting_.front());
        waiting_.pop_front();
      }
      // Logged whether or not the program can start, as it always was.
      log_.LogNewest("Execute " + program_);
      starter_.Start(program_, {run.stored_file, run.user, run.password});
    }
  } catch (const std::exception&) {
    // The system refused a wait: nothing more starts, and Stop() reports
    // what still waits.
  }
}

void PostRunQueue::DropWaiting() {
  std::deque<Run> dropped;
  {
    const std::lock_guard lock(mutex_);
    dropped.swap(waiting_);
  }
  for (const Run& run : dropped) log_.LogNewest("Not executed: " + run.stored_file);
}

}  // namespace qftp::app
