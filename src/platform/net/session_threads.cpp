#include "platform/net/session_threads.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/net/connection.h"

namespace qftp::platform {
namespace {

void JoinEach(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace

SessionThreads::SessionThreads() : finished_event_(OpenWakeEvent()) {
  if (!finished_event_.valid()) {
    throw SocketError("Could not create the session event: " + SocketErrorText(LastSocketError()));
  }
}

SessionThreads::Slot SessionThreads::Register() {
  std::lock_guard lock(mutex_);
  return entries_.emplace(entries_.end());
}

void SessionThreads::Attach(Slot slot, std::thread thread) {
  std::lock_guard lock(mutex_);
  slot->thread = std::move(thread);
}

void SessionThreads::Unregister(Slot slot) {
  std::lock_guard lock(mutex_);
  entries_.erase(slot);
}

void SessionThreads::Finish(Slot slot) {
  {
    std::lock_guard lock(mutex_);
    slot->finished = true;
  }
  SignalWakeEvent(finished_event_.get());
}

void SessionThreads::Reap() {
  // Reset the event before looking, so that a thread finishing meanwhile
  // signals anew.
  DrainWakeEvent(finished_event_.get());

  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // A thread still being attached has not been given to its entry yet.
      if (it->finished && it->thread.joinable()) {
        finished.push_back(std::move(it->thread));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  JoinEach(finished);  // They are past their last step; this returns at once.
}

void SessionThreads::JoinAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) threads.push_back(std::move(entry.thread));
  }
  // Outside the lock: the threads take it to finish. Their entries stay in the
  // list until they are joined, so they can still mark themselves.
  JoinEach(threads);
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t SessionThreads::Running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.finished; }));
}

}  // namespace qftp::platform
