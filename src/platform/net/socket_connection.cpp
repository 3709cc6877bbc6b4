/*
 * Serves reads from one buffer that is filled from the socket, or from the TLS stream once there
 * is one, while writes go out directly. A refill happens only when begin_ has reached end_, so
 * these two bound the unread bytes on both paths. An end of stream, a failure or a write that
 * timed out sets peer_gone_, which is never cleared and keeps Connected() false from then on.
 * StartTls needs an empty buffer and replaces the clear path for the rest of the connection.
 */
#include "platform/net/socket_connection.h"

#include <algorithm>
#include <cstring>

#include "platform/net/fd_wait.h"

namespace qftp::platform {

// Members are initialised in the order of their declaration: link_ takes its copy of `stop` before
// stop_ moves from it, and fd_ is read from the finished link_.
SocketConnection::SocketConnection(UniqueSocket socket, std::shared_ptr<StopSignal> stop,
                                   std::chrono::milliseconds write_timeout,
                                   std::optional<SocketAddress> peer)
    : link_(TrackedSocket(std::move(socket), stop)),
      stop_(std::move(stop)),
      fd_(link_.fd()),
      write_timeout_(write_timeout),
      buffer_(kBufferSize) {
  if (!peer) peer = SocketAddress::PeerOf(fd_);
  if (peer) {
    peer_address_ = peer->Text();
    peer_port_ = peer->port();
    ipv6_ = peer->IsIPv6();
  }
  if (const auto local = SocketAddress::LocalOf(fd_)) {
    local_address_ = local->Text();
    local_port_ = local->port();
  }
}

bool SocketConnection::WaitReadable(std::chrono::milliseconds timeout) {
  // Asked before Connected(), so bytes already received are still handed out after a close or a
  // stop.
  if (HasBuffered()) return true;
  // With a TLS stream but no completed handshake nothing is read, neither in clear nor decrypted.
  if (link_.Tls() != nullptr) return tls_active_ && WaitReadableTls(timeout);
  // One deadline for all rounds: a wake-up that yields no bytes does not extend the caller's
  // timeout.
  const Deadline deadline(timeout);
  while (Connected()) {
    if (WaitForFd(fd_, POLLIN, stop_.get(), deadline) != WaitResult::kReady) {
      return false;
    }
    const long received = ReceiveSome(fd_, buffer_.data(), buffer_.size());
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

// The cast keeps high bytes positive: a char of -1 comes back as 255.
std::uint8_t SocketConnection::ReadByte() {
  if (!WaitReadable()) throw ConnectionClosed();
  return static_cast<std::uint8_t>(buffer_[begin_++]);
}

// Gives what one fill left and does not wait for more: with 300 bytes buffered and room for 1000
// it returns 300. Zero means an empty `out` as well as a wait that failed.
std::size_t SocketConnection::ReadSome(std::span<char> out) {
  if (out.empty() || !WaitReadable()) return 0;
  const std::size_t count = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

// The view points into buffer_, so it holds only until the next refill overwrites it.
std::string_view SocketConnection::Buffered() const {
  return {buffer_.data() + begin_, end_ - begin_};
}

// Clamped so that begin_ never passes end_; otherwise the unsigned difference used for the sizes
// would wrap.
void SocketConnection::Consume(std::size_t count) {
  begin_ += std::min(count, end_ - begin_);
}

void SocketConnection::Write(std::string_view bytes) {
  if (link_.Closed()) throw ConnectionClosed();
  if (link_.Tls() != nullptr) {
    // After a failed handshake nothing more goes out, in clear or not.
    if (!tls_active_) throw ConnectionClosed();
    WriteTls(bytes);
    return;
  }
  // Non-blocking sends with a bounded wait between them: a client that stops
  // reading holds this thread no longer than the write bound, and a stop
  // ends the wait at once.
  Deadline idle(write_timeout_);
  while (!bytes.empty()) {
    const long sent = SendSome(fd_, bytes);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      // Each accepted part restarts the bound, so it limits the time without progress and not the
      // whole write.
      idle = Deadline(write_timeout_);
      continue;
    }
    const int error = LastSocketError();
    if (IsInterrupted(error)) continue;
    if (IsWouldBlock(error)) {
      switch (WaitForFd(fd_, POLLOUT, stop_.get(), idle)) {
        case WaitResult::kReady:
          // Continues the while loop, not the switch, and so sends the remaining bytes.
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

// Reads flags only and does not ask the socket: a peer that left is noticed at the next read or
// write.
bool SocketConnection::Connected() const {
  return !link_.Closed() && !peer_gone_ && !stop_->Raised();
}

void SocketConnection::Close() {
  // peer_gone_ is left alone because it is a plain bool of the owning thread, and this may run on
  // another.
  link_.Close();
}

TlsStatus SocketConnection::StartTls(std::shared_ptr<const TlsServerContext> context,
                                     std::chrono::milliseconds timeout) {
  if (link_.Tls() != nullptr) return {"TLS is already active on this connection."};
  // Bytes that came before the handshake were sent in clear; taking them as
  // protected commands would let anyone on the path inject them.
  if (HasBuffered()) return {"The client sent data before the TLS handshake."};
  // False when Close() won the race. After a success the socket belongs to the TLS stream, so a
  // failed handshake cannot fall back to clear text and ends the connection.
  if (!link_.SwitchToTls(std::move(context), std::string(), write_timeout_)) {
    return {"The connection was closed."};
  }
  const TlsResult result = link_.Tls()->Handshake(Deadline(timeout));
  if (!result.ok()) {
    peer_gone_ = true;
    return {result.error};
  }
  tls_active_ = true;
  return {};
}

std::string SocketConnection::TlsProtocol() const {
  return tls_active_ ? link_.Tls()->Protocol() : std::string();
}

std::string SocketConnection::TlsSessionBinding() const {
  return tls_active_ ? link_.Tls()->SessionBinding() : std::string();
}

void SocketConnection::SetTlsOwner(const std::string& owner) {
  if (tls_active_) link_.Tls()->SetOwner(owner);
}

void SocketConnection::HandOutTlsSession() {
  if (tls_active_) link_.Tls()->HandOutSession();
}

bool SocketConnection::WaitReadableTls(std::chrono::milliseconds timeout) {
  if (!Connected()) return false;
  // Reached only with nothing buffered, so the read may overwrite the buffer from its start.
  const TlsResult result = link_.Tls()->Read(buffer_, Deadline(timeout));
  switch (result.outcome) {
    case TlsOutcome::kDone:
      begin_ = 0;
      end_ = result.bytes;
      return true;
    case TlsOutcome::kTimedOut:
    case TlsOutcome::kStopped:
    case TlsOutcome::kWatched:
      // peer_gone_ stays unset, so a wait that merely timed out can be repeated.
      return false;
    case TlsOutcome::kClosed:
    case TlsOutcome::kTruncated:
    case TlsOutcome::kFailed:
      break;
  }
  // Whether in order or not, no byte can come any more.
  peer_gone_ = true;
  return false;
}

void SocketConnection::WriteTls(std::string_view bytes) {
  const TlsResult result = link_.Tls()->Write(bytes);
  switch (result.outcome) {
    case TlsOutcome::kDone:
      return;
    case TlsOutcome::kTimedOut:
      peer_gone_ = true;
      throw SocketError("Write timed out.");
    case TlsOutcome::kFailed:
      peer_gone_ = true;
      // A failure after Close() is the result of that shutdown and is reported as a closed
      // connection, not as a socket error.
      if (link_.Closed()) throw ConnectionClosed();
      throw SocketError(result.error);
    default:
      peer_gone_ = true;
      throw ConnectionClosed();
  }
}

bool SocketConnection::SleepUnlessStopped(std::chrono::milliseconds duration) {
  const StopSignal& stop = *stop_;
  // With no time to wait this only reports whether the stop was raised, and a negative duration
  // never becomes a deadline.
  if (duration.count() <= 0) return stop.Raised();
  return WaitForFd(kNoSocket, 0, &stop, Deadline(duration)) == WaitResult::kStopped;
}

}  // namespace qftp::platform
