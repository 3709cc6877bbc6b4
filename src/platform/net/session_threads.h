// The threads of the running sessions: started one per accepted connection,
// joined as soon as they finish (so they do not pile up) and all at stop.
// No thread is ever detached.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/net/socket_api.h"

namespace qftp::platform {

class SessionThreads {
 public:
  // Throws SocketError when the host cannot make the event descriptor.
  SessionThreads();
  ~SessionThreads() { JoinAll(); }
  SessionThreads(const SessionThreads&) = delete;
  SessionThreads& operator=(const SessionThreads&) = delete;

  // Runs `body` (a move-only callable that must not throw) on a new thread.
  // Throws std::system_error when the thread cannot start; `body` is then
  // destroyed on the calling thread without having run.
  template <typename Body>
  void Launch(Body body) {
    const Slot slot = Register();
    auto run = [this, slot, body = std::move(body)]() mutable {
      body();
      // What the body holds dies before the thread counts as finished.
      { [[maybe_unused]] Body spent = std::move(body); }
      Finish(slot);
    };
    try {
      if (start_check_) start_check_();
      Attach(slot, std::thread(std::move(run)));
    } catch (...) {
      Unregister(slot);
      throw;
    }
  }

  // Tests: runs before each thread is started; a std::system_error thrown
  // from it stands for the host refusing a new thread. Set before the first
  // Launch().
  void SetStartCheck(std::function<void()> check) { start_check_ = std::move(check); }

  // Becomes readable when a finished thread waits to be joined by Reap().
  NativeSocket finished_fd() const { return finished_event_.get(); }

  // Joins the threads that have finished. Not concurrently with Launch().
  void Reap();

  // Joins every thread, waiting for the running ones. Not concurrently with
  // Launch().
  void JoinAll();

  // Threads that have not finished yet. Thread-safe.
  std::size_t Running() const;

 private:
  struct Entry {
    std::thread thread;
    bool finished = false;
  };
  using Slot = std::list<Entry>::iterator;

  Slot Register();
  void Attach(Slot slot, std::thread thread);
  void Unregister(Slot slot);
  void Finish(Slot slot);  // On the finishing thread, as its last step.

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // Guarded by mutex_; iterators stay valid.
  UniqueSocket finished_event_;
  std::function<void()> start_check_;
};

}  // namespace qftp::platform
