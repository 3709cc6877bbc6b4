#include "transfer/freed_memory_return.h"

#include <system_error>
#include <utility>

namespace qftp {

void FreedMemorySchedule::ListingEnded(Clock::time_point now) {
  if (running_ > 0) --running_;
  ended_since_return_ = true;
  last_end_ = now;
}

std::optional<FreedMemorySchedule::Clock::time_point> FreedMemorySchedule::DueAt() const {
  if (running_ > 0 || !ended_since_return_) return std::nullopt;
  return last_end_ + quiet_;
}

bool FreedMemorySchedule::Due(Clock::time_point now) const {
  const std::optional<Clock::time_point> due = DueAt();
  return due && now >= *due;
}

FreedMemoryReturn::FreedMemoryReturn(Clock::duration quiet, ReturnMemory return_memory)
    : return_memory_(std::move(return_memory)), schedule_(quiet) {}

FreedMemoryReturn::~FreedMemoryReturn() {
  std::thread thread;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
}

void FreedMemoryReturn::ListingStarted() {
  {
    const std::lock_guard lock(mutex_);
    schedule_.ListingStarted();
  }
  changed_.notify_all();
}

void FreedMemoryReturn::ListingEnded() {
  platform::HeapHandle heap = platform::HeapHandle::OfThisThread();
  {
    const std::lock_guard lock(mutex_);
    schedule_.ListingEnded(Clock::now());
    // Past the bound (more threads listing between two returns than a drop
    // box serves), a heap's free top stays until a later return holds it.
    if (heaps_.size() < kHeldHeaps) heaps_.push_back(std::move(heap));
    if (!thread_.joinable() && !stopping_) {
      try {
        thread_ = std::thread([this] { ReturnWhenDue(); });
      } catch (const std::system_error&) {
        // No thread: the heap keeps the memory, and the next end tries again.
      }
    }
  }
  changed_.notify_all();
}

void FreedMemoryReturn::ReturnWhenDue() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::optional<Clock::time_point> due = schedule_.DueAt();
    if (!due) {
      // Nothing to hand back, or a listing runs: asleep until one ends.
      changed_.wait(lock);
    } else if (Clock::now() < *due) {
      changed_.wait_until(lock, *due);
    } else {
      // Under the lock, so that no listing starts meanwhile.
      return_memory_(std::exchange(heaps_, {}));
      schedule_.Returned();
    }
  }
}

}  // namespace qftp
