// The server's stop signal: raised once when the server stops, it wakes every
// wait that polls it and shuts down every socket tracked on it.
//
// One StopSignal exists per active period of a TcpServer and is shared (by
// std::shared_ptr) with every connection made while it runs: accepted control
// connections now, and the data channel's passive listeners and outgoing
// connections, which poll fd() beside their own descriptor and keep their
// connected socket in a TrackedSocket.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/net/socket_api.h"

namespace qftp::platform {

// Thread-safe throughout.
class StopSignal {
 public:
  // Throws SocketError when the host cannot make the event descriptor.
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Marks the signal raised, makes fd() readable for good and shuts down
  // (both directions) every tracked socket, which ends blocked reads and
  // blocked writes on them. Idempotent.
  void Raise();
  bool Raised() const { return raised_.load(std::memory_order_acquire); }

  // Becomes readable when raised and stays so (it is never read). Poll it for
  // POLLIN beside the descriptor being waited on.
  NativeSocket fd() const { return event_.get(); }

 private:
  friend class TrackedSocket;
  // A socket tracked after Raise() is shut down at once. The owner must
  // untrack before closing the descriptor, so that Raise() never touches a
  // descriptor number that was closed and perhaps reused.
  void Track(NativeSocket fd);
  void Untrack(NativeSocket fd);

  UniqueSocket event_;
  std::atomic<bool> raised_{false};
  std::mutex mutex_;
  std::unordered_set<NativeSocket> tracked_;  // Guarded by mutex_, as is raising.
};

// A connected socket that a StopSignal shuts down when raised. Move-only; the
// descriptor is untracked before it is closed.
class TrackedSocket {
 public:
  TrackedSocket() = default;
  TrackedSocket(UniqueSocket socket, std::shared_ptr<StopSignal> stop);
  ~TrackedSocket() { Close(); }
  TrackedSocket(TrackedSocket&&) noexcept = default;
  TrackedSocket& operator=(TrackedSocket&& other) noexcept;

  NativeSocket fd() const { return socket_.get(); }
  const std::shared_ptr<StopSignal>& stop() const { return stop_; }

  // shutdown(SHUT_RDWR): the peer sees the end of the stream and blocked
  // calls on the socket return. The descriptor stays open. Safe from any
  // thread while the owner keeps this object alive.
  void Shutdown() const;

  // Untracks and closes. Owner's thread only.
  void Close();

 private:
  UniqueSocket socket_;
  std::shared_ptr<StopSignal> stop_;
};

}  // namespace qftp::platform
