// Hands the memory that listings and sessions freed back to the system. The
// heap keeps what a large listing freed so that the next listing need not
// fault it in again (platform::KeepFreedMemoryForReuse); that pays while
// listings follow each other, and is dead weight once they stop. Sessions
// that end leave their TLS state and buffers free in the heap the same way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process/memory_reuse.h"

namespace qftp::app {

// When the freed memory goes back, only if a listing or a session ended
// since it last went back: the quiet time after the last end when no listing
// runs, and at the latest the longest wait after the first end, listings
// running or not, so that a steady load does not keep it forever. Never more
// often than once a quiet time. Pure decisions on the times it is given; not
// thread-safe.
class FreedMemorySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // `longest` is at least `quiet`.
  FreedMemorySchedule(Clock::duration quiet, Clock::duration longest)
      : quiet_(quiet), longest_(longest < quiet ? quiet : longest) {}

  // A listing starts: the quiet time waits for it.
  void ListingStarted() { ++running_; }
  // A listing that started has ended at `now`, its memory freed.
  void ListingEnded(Clock::time_point now);
  // A session ended at `now`, its memory freed.
  void SessionEnded(Clock::time_point now) { Freed(now); }
  // When the memory is to go back; none when nothing ended since it last
  // went back (nothing to wait for then).
  std::optional<Clock::time_point> DueAt() const;
  // Whether it is to go back at `now`.
  bool Due(Clock::time_point now) const;
  // It went back.
  void Returned() { first_end_.reset(); }

 private:
  void Freed(Clock::time_point now);

  Clock::duration quiet_;
  Clock::duration longest_;
  int running_ = 0;
  // The first and last end since the memory last went back.
  std::optional<Clock::time_point> first_end_;
  Clock::time_point last_end_{};
};

// The schedule kept by a thread of its own, made when the first listing or
// session ends. The thread sleeps until one ends, then until the memory is
// due (or a listing starts), and hands it back. Destruction stops and joins
// the thread at once, whatever is due.
class FreedMemoryReturn {
 public:
  using Clock = FreedMemorySchedule::Clock;

  // Hands the heap's free memory back, given the heaps of the threads whose
  // listings or sessions ended since the last time (at most kHeldHeaps).
  using ReturnMemory = std::function<void(std::vector<platform::HeapHandle>)>;
  static constexpr std::size_t kHeldHeaps = 32;

  // `return_memory` is platform::ReturnFreedMemory in the program; it runs
  // on this object's thread while no listing can start, and must not throw.
  FreedMemoryReturn(Clock::duration quiet, Clock::duration longest, ReturnMemory return_memory);
  ~FreedMemoryReturn();
  FreedMemoryReturn(const FreedMemoryReturn&) = delete;
  FreedMemoryReturn& operator=(const FreedMemoryReturn&) = delete;

  // Thread-safe. A listing starting while the memory goes back waits until
  // that is done (some milliseconds); one already running may see it when
  // listings keep the quiet time from coming.
  void ListingStarted();
  // Thread-safe. Once for each ListingStarted, on the thread that made the
  // listing: its heap is the one that holds the freed memory.
  void ListingEnded();
  // Thread-safe. On the session's own thread, at its end, for the same
  // reason.
  void SessionEnded();

 private:
  // The thread: hands the memory back whenever the schedule says, until
  // destruction.
  void ReturnWhenDue();
  // A listing (or else a session) ended on the calling thread.
  void Ended(bool listing);

  const ReturnMemory return_memory_;
  std::mutex mutex_;
  // A listing started, a listing or session ended, or destruction began.
  std::condition_variable changed_;
  FreedMemorySchedule schedule_;  // guarded by mutex_
  // The heaps that ended listings and sessions used since the memory last
  // went back.
  std::vector<platform::HeapHandle> heaps_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread thread_;                       // guarded by mutex_; joined by the destructor
};

}  // namespace qftp::app
