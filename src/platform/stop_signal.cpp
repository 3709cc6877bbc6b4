#include "platform/stop_signal.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/connection.h"

namespace qftp::platform {

StopSignal::StopSignal() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_.valid()) {
    throw SocketError(std::string("Could not create the stop signal: ") + std::strerror(errno));
  }
}

void StopSignal::Raise() {
  std::lock_guard lock(mutex_);
  if (raised_.load(std::memory_order_relaxed)) return;
  raised_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // Cannot fail short of a full counter, which one write never reaches.
  [[maybe_unused]] ssize_t written = ::write(event_.get(), &one, sizeof one);
  for (int fd : tracked_) ::shutdown(fd, SHUT_RDWR);
}

void StopSignal::Track(int fd) {
  std::lock_guard lock(mutex_);
  tracked_.insert(fd);
  if (raised_.load(std::memory_order_relaxed)) ::shutdown(fd, SHUT_RDWR);
}

void StopSignal::Untrack(int fd) {
  std::lock_guard lock(mutex_);
  tracked_.erase(fd);
}

TrackedSocket::TrackedSocket(UniqueFd socket, std::shared_ptr<StopSignal> stop)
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
  if (socket_.valid()) ::shutdown(socket_.get(), SHUT_RDWR);
}

void TrackedSocket::Close() {
  if (!socket_.valid()) return;
  if (stop_) stop_->Untrack(socket_.get());
  socket_.Close();
}

}  // namespace qftp::platform
