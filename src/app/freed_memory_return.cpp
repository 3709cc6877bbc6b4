#include "app/freed_memory_return.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace qftp::app {

void FreedMemorySchedule::ListingEnded(Clock::time_point now) {
  if (running_ > 0) --running_;
  Freed(now);
}

void FreedMemorySchedule::Freed(Clock::time_point now) {
  if (!first_end_) first_end_ = now;
  last_end_ = now;
}

std::optional<FreedMemorySchedule::Clock::time_point> FreedMemorySchedule::DueAt() const {
  if (!first_end_) return std::nullopt;
  const Clock::time_point latest = *first_end_ + longest_;
  if (running_ > 0) return latest;
  return std::min(last_end_ + quiet_, latest);
}

bool FreedMemorySchedule::Due(Clock::time_point now) const {
  const std::optional<Clock::time_point> due = DueAt();
  return due && now >= *due;
}

FreedMemoryReturn::FreedMemoryReturn(Clock::duration quiet, Clock::duration longest,
                                     ReturnMemory return_memory)
    : return_memory_(std::move(return_memory)), schedule_(quiet, longest) {}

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
  Ended(true);
}

void FreedMemoryReturn::SessionEnded() {
  Ended(false);
}

void FreedMemoryReturn::Ended(bool listing) {
  // A block of this thread's heap, made before the end counts (so that a
  // return it makes due holds it) and outside the lock. Past the bound (many
  // more threads ending between two returns than there are heaps), a heap's
  // free top stays until a later return holds it.
  bool wanted = false;
  {
    const std::lock_guard lock(mutex_);
    wanted = heaps_.size() < kHeldHeaps;
  }
  platform::HeapHandle heap;
  if (wanted) {
    try {
      heap = platform::HeapHandle::OfThisThread();
    } catch (const std::bad_alloc&) {
      // Short of memory: the return frees what it can without it.
    }
  }
  {
    const std::lock_guard lock(mutex_);
    if (listing) {
      schedule_.ListingEnded(Clock::now());
    } else {
      schedule_.SessionEnded(Clock::now());
    }
    if (wanted && heaps_.size() < kHeldHeaps) heaps_.push_back(std::move(heap));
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
      // Nothing to hand back: asleep until something ends.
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

}  // namespace qftp::app
