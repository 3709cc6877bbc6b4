// Hands the memory that listings freed back to the system once listings stop.
// The heap keeps what a large listing freed so that the next listing need not
// fault it in again (platform::KeepFreedMemoryForReuse); that pays while
// listings follow each other, and is dead weight once they stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/memory_reuse.h"

namespace qftp {

// When the freed memory goes back: once no listing runs and none has ended
// for the quiet time, and only if a listing ended since it last went back.
// Pure decisions on the times it is given; not thread-safe.
class FreedMemorySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FreedMemorySchedule(Clock::duration quiet) : quiet_(quiet) {}

  // A listing starts: nothing goes back while it runs.
  void ListingStarted() { ++running_; }
  // A listing that started has ended at `now`, its memory freed.
  void ListingEnded(Clock::time_point now);
  // When the memory is to go back: none while a listing runs, or when no
  // listing ended since it last went back (nothing to wait for then).
  std::optional<Clock::time_point> DueAt() const;
  // Whether it is to go back at `now`.
  bool Due(Clock::time_point now) const;
  // It went back.
  void Returned() { ended_since_return_ = false; }

 private:
  Clock::duration quiet_;
  int running_ = 0;
  bool ended_since_return_ = false;
  Clock::time_point last_end_{};
};

// The schedule kept by a thread of its own, made when the first listing
// ends. The thread sleeps until a listing ends, then until the memory is due
// (or another listing starts), and hands it back. Destruction stops and joins
// the thread at once, whatever is due.
class FreedMemoryReturn {
 public:
  using Clock = FreedMemorySchedule::Clock;

  // Hands the heap's free memory back, given the heaps of the threads whose
  // listings ended since the last time (at most kHeldHeaps of them).
  using ReturnMemory = std::function<void(std::vector<platform::HeapHandle>)>;
  static constexpr std::size_t kHeldHeaps = 32;

  // `return_memory` is platform::ReturnFreedMemory in the program; it runs
  // on this object's thread while no listing can start, and must not throw.
  FreedMemoryReturn(Clock::duration quiet, ReturnMemory return_memory);
  ~FreedMemoryReturn();
  FreedMemoryReturn(const FreedMemoryReturn&) = delete;
  FreedMemoryReturn& operator=(const FreedMemoryReturn&) = delete;

  // Thread-safe. A listing starting while the memory goes back waits until
  // that is done (some milliseconds), so the two never overlap.
  void ListingStarted();
  // Thread-safe. Once for each ListingStarted, on the thread that made the
  // listing: its heap is the one that holds the freed memory.
  void ListingEnded();

 private:
  // The thread: hands the memory back whenever the schedule says, until
  // destruction.
  void ReturnWhenDue();

  const ReturnMemory return_memory_;
  std::mutex mutex_;
  // A listing started or ended, or destruction began.
  std::condition_variable changed_;
  FreedMemorySchedule schedule_;  // guarded by mutex_
  // The heaps that listings used since the memory last went back.
  std::vector<platform::HeapHandle> heaps_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread thread_;                       // guarded by mutex_; joined by the destructor
};

}  // namespace qftp
