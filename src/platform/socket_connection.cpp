#include "platform/socket_connection.h"

#include <algorithm>
#include <cstring>

#include "platform/fd_wait.h"

namespace qftp::platform {

SocketConnection::SocketConnection(UniqueSocket socket, std::shared_ptr<StopSignal> stop,
                                   std::chrono::milliseconds write_timeout)
    : socket_(std::move(socket), std::move(stop)),
      write_timeout_(write_timeout),
      buffer_(kBufferSize) {
  if (const auto peer = SocketAddress::PeerOf(socket_.fd())) {
    peer_address_ = peer->Text();
    peer_port_ = peer->port();
    ipv6_ = peer->IsIPv6();
  }
  if (const auto local = SocketAddress::LocalOf(socket_.fd())) {
    local_address_ = local->Text();
    local_port_ = local->port();
  }
}

bool SocketConnection::WaitReadable(std::chrono::milliseconds timeout) {
  if (Buffered()) return true;
  const Deadline deadline(timeout);
  while (Connected()) {
    if (WaitForFd(socket_.fd(), POLLIN, socket_.stop().get(), deadline) != WaitResult::kReady) {
      return false;
    }
    const long received = ReceiveSome(socket_.fd(), buffer_.data(), buffer_.size());
    if (received > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(received);
      return true;
    }
    if (received < 0) {
      const int error = LastSocketError();
      if (IsInterrupted(error) || IsWouldBlock(error)) continue;
    }
    // End of stream, or an error (reset, timed out) after which no byte can
    // come either: both are the peer being gone.
    peer_gone_ = true;
  }
  return false;
}

std::uint8_t SocketConnection::ReadByte() {
  if (!WaitReadable()) throw ConnectionClosed();
  return static_cast<std::uint8_t>(buffer_[begin_++]);
}

std::size_t SocketConnection::ReadSome(std::span<char> out) {
  if (out.empty() || !WaitReadable()) return 0;
  const std::size_t count = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

void SocketConnection::Write(std::string_view bytes) {
  if (closed_.load()) throw ConnectionClosed();
  // Non-blocking sends with a bounded wait between them: a client that stops
  // reading holds this thread no longer than the write bound, and a stop
  // ends the wait at once.
  Deadline idle(write_timeout_);
  while (!bytes.empty()) {
    const long sent = SendSome(socket_.fd(), bytes);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      idle = Deadline(write_timeout_);
      continue;
    }
    const int error = LastSocketError();
    if (IsInterrupted(error)) continue;
    if (IsWouldBlock(error)) {
      switch (WaitForFd(socket_.fd(), POLLOUT, socket_.stop().get(), idle)) {
        case WaitResult::kReady:
          continue;
        case WaitResult::kStopped:
          peer_gone_ = true;
          throw ConnectionClosed();
        case WaitResult::kTimedOut:
          peer_gone_ = true;
          throw SocketError("Write timed out.");
      }
    }
    if (IsPeerGone(error)) {
      // Also what a shutdown by Close() or by the stop signal looks like.
      peer_gone_ = true;
      throw ConnectionClosed();
    }
    peer_gone_ = true;
    throw SocketError(SocketErrorText(error));
  }
}

bool SocketConnection::Connected() const {
  return !closed_.load() && !peer_gone_ && !socket_.stop()->Raised();
}

void SocketConnection::Close() {
  // The flag first, so that the owner, woken by the shutdown, sees it.
  closed_.store(true);
  socket_.Shutdown();
}

bool SocketConnection::SleepUnlessStopped(std::chrono::milliseconds duration) {
  const StopSignal& stop = *socket_.stop();
  if (duration.count() <= 0) return stop.Raised();
  return WaitForFd(kNoSocket, 0, &stop, Deadline(duration)) == WaitResult::kStopped;
}

}  // namespace qftp::platform
