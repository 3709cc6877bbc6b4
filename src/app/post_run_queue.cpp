#include "app/post_run_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qftp::app {

namespace {

// The bound of each of the queue thread's waits: Stop() ends them at once,
// and a queued run or a program's end wakes them, so it is long.
constexpr std::chrono::minutes kWaitBound{10};

}  // namespace

PostRunQueue::PostRunQueue(std::string program, std::size_t limit, ActivityLog& log,
                           StartProgram start)
    : program_(std::move(program)),
      limit_(std::max<std::size_t>(limit, 1)),
      log_(log),
      start_(start ? std::move(start)
                   : StartProgram([this](const std::string& program_path,
                                         const std::vector<std::string>& arguments) {
                       return starter_.Start(program_path, arguments);
                     })) {}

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
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      queued_.wait_for(lock, kWaitBound, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      if (waiting_.empty()) continue;
    }
    std::optional<Run> run;
    try {
      // The oldest run keeps its place while the programs run.
      if (!starter_.WaitForFewerRunning(limit_, kWaitBound)) continue;
      run = TakeOldest();
      if (!run) return;
      // Logged whether or not the program can start, as it always was.
      log_.LogNewest("Execute " + program_);
      start_(program_, {run->stored_file, run->user, run->password});
    } catch (const std::exception&) {
      // The run whose turn failed is reported; the next ones still run.
      if (!run) run = TakeOldest();
      if (run) ReportNotExecuted(run->stored_file);
    }
  }
}

std::optional<PostRunQueue::Run> PostRunQueue::TakeOldest() {
  const std::lock_guard lock(mutex_);
  if (stopping_ || waiting_.empty()) return std::nullopt;
  Run run = std::move(waiting_.front());
  waiting_.pop_front();
  return run;
}

void PostRunQueue::ReportNotExecuted(const std::string& stored_file) noexcept {
  try {
    log_.LogNewest("Not executed: " + stored_file);
  } catch (const std::exception&) {
    // The log itself failed: there is nowhere left to say it.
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
