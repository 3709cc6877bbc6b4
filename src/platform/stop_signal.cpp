/*
 * Keeps a one-way stop flag that, when raised, signals a wake event and shuts down the registered
 * sockets. TrackedSocket registers its socket on construction and unregisters it on Close(); one
 * mutex orders both against Raise().
 */
#include "platform/stop_signal.h"

#include <string>

#include "platform/net/connection.h"

namespace qftp::platform {

StopSignal::StopSignal() : event_(OpenWakeEvent()) {
  if (!event_.valid()) {
    throw SocketError("Could not create the stop signal: " + SocketErrorText(LastSocketError()));
  }
}

void StopSignal::Raise() {
  std::lock_guard lock(mutex_);
  if (raised_.load(std::memory_order_relaxed)) return;
  raised_.store(true, std::memory_order_release);
  SignalWakeEvent(event_.get());
  for (NativeSocket fd : tracked_) ShutdownSocket(fd);
}

void StopSignal::Track(NativeSocket fd) {
  std::lock_guard lock(mutex_);
  tracked_.insert(fd);
  // Raise() has already walked the set by now, so a latecomer is shut down here.
  if (raised_.load(std::memory_order_relaxed)) ShutdownSocket(fd);
}

void StopSignal::Untrack(NativeSocket fd) {
  std::lock_guard lock(mutex_);
  tracked_.erase(fd);
}

TrackedSocket::TrackedSocket(UniqueSocket socket, std::shared_ptr<StopSignal> stop)
    : socket_(std::move(socket)), stop_(std::move(stop)) {
  if (stop_ && socket_.valid()) stop_->Track(socket_.get());
}

TrackedSocket& TrackedSocket::operator=(TrackedSocket&& other) noexcept {
  if (this != &other) {
    Close();
    socket_ = std::move(other.socket_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

void TrackedSocket::Shutdown() const {
  if (socket_.valid()) ShutdownSocket(socket_.get());
}

void TrackedSocket::Close() {
  if (!socket_.valid()) return;
  // Must come before the close: the system may reuse the descriptor's number at once, and Raise()
  // would then shut down an unrelated socket.
  if (stop_) stop_->Untrack(socket_.get());
  socket_.Close();
}

}  // namespace qftp::platform
