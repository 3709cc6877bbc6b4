#include "platform/net/host_data_connection.h"

#include <algorithm>

#include "platform/files/file.h"
#include "platform/net/fd_wait.h"

namespace qftp::platform {

HostDataConnection::HostDataConnection(TrackedSocket socket, ControlWatch control,
                                       std::chrono::milliseconds idle, std::string peer_address)
    : link_(std::move(socket)),
      fd_(link_.fd()),
      control_(std::move(control)),
      idle_(idle),
      peer_address_(std::move(peer_address)) {}

MoveResult HostDataConnection::Send(std::string_view bytes) {
  if (bytes.empty()) return {MoveStatus::kMoved, 0};
  if (link_.Tls() != nullptr) return SendTls(bytes);
  return Move(POLLOUT, MoveStatus::kMoved, [&] { return SendSome(fd_, bytes); });
}

MoveResult HostDataConnection::SendFile(const File& file, std::int64_t offset, std::size_t count) {
  if (count == 0) return {MoveStatus::kMoved, 0};
  if (link_.Tls() != nullptr) {
    // The zero-copy path cannot encrypt (and this host offers no TLS in the
    // kernel): the piece the caller chose is read and sent as TLS records.
    // Bytes the stream did not take are read again by the next call, from
    // the first one not taken, as the stream requires.
    if (file_buffer_.size() < count) file_buffer_.resize(count);
    const std::size_t got = file.ReadAt(offset, std::span<char>(file_buffer_.data(), count));
    if (got == 0) return {MoveStatus::kMoved, 0};
    return SendTls(std::string_view(file_buffer_.data(), got));
  }
  return Move(POLLOUT, MoveStatus::kMoved, [&] { return SendFileSome(fd_, file, offset, count); });
}

MoveResult HostDataConnection::Receive(std::span<char> out) {
  if (out.empty()) return {MoveStatus::kMoved, 0};
  if (link_.Tls() != nullptr) return ReceiveTls(out);
  const MoveResult result =
      Move(POLLIN, MoveStatus::kEnd, [&] { return ReceiveSome(fd_, out.data(), out.size()); });
  if (result.status == MoveStatus::kEnd) ended_ = true;
  return result;
}

MoveResult HostDataConnection::ReceiveIntoFile(const File& file, std::int64_t offset,
                                               std::size_t count) {
  if (count == 0) return {MoveStatus::kMoved, 0};
  if (link_.Tls() != nullptr) {
    // Records are decrypted in the program anyway.
    if (file_buffer_.size() < count) file_buffer_.resize(count);
    const MoveResult result = ReceiveTls(std::span<char>(file_buffer_.data(), count));
    if (result.bytes > 0) file.WriteAt(offset, std::string_view(file_buffer_.data(), result.bytes));
    return result;
  }
  const MoveResult result =
      Move(POLLIN, MoveStatus::kEnd, [&] { return to_file_.MoveSome(fd_, file, offset, count); });
  if (result.status == MoveStatus::kEnd) ended_ = true;
  return result;
}

template <typename Attempt>
MoveResult HostDataConnection::Move(short events, MoveStatus at_zero, Attempt attempt) {
  for (;;) {
    // A shutdown by Close() or by the stop looks like an end or a broken
    // pipe to the calls below; these checks keep it a failure.
    if (link_.Closed()) Fail("The data connection was closed.");
    if (control_.Stopped()) Fail("The server stopped.");
    const long moved = attempt();
    if (moved > 0) {
      waited_ = {};
      return {MoveStatus::kMoved, static_cast<std::size_t>(moved)};
    }
    if (moved == 0) {
      if (link_.Closed()) Fail("The data connection was closed.");
      return {at_zero, 0};
    }
    const int error = LastSocketError();
    if (IsInterrupted(error)) continue;
    if (!IsWouldBlock(error)) {
      if (link_.Closed()) Fail("The data connection was closed.");
      Fail(SocketErrorText(error));
    }

    // The socket is not ready: now, and only now, the control connection
    // gets its turn.
    if (ControlInput()) return {MoveStatus::kControlInput, 0};
    if (ControlClosed()) Fail("The control connection was closed.");
    const auto left = idle_ - waited_;
    if (left <= left.zero()) Fail("Data connection timed out.");
    const WaitItem items[] = {{fd_, events}, {ControlFd(), POLLIN}};
    const auto began = std::chrono::steady_clock::now();
    const AnyResult waited = WaitForAny(
        items, control_.stop().get(), Deadline(std::chrono::ceil<std::chrono::milliseconds>(left)));
    waited_ += std::chrono::steady_clock::now() - began;
    switch (waited.result) {
      case WaitResult::kStopped:
        Fail("The server stopped.");
      case WaitResult::kTimedOut:
        Fail("Data connection timed out.");
      case WaitResult::kReady:
        if (waited.index == 1) return {MoveStatus::kControlInput, 0};
        break;
    }
  }
}

MoveResult HostDataConnection::SendTls(std::string_view bytes) {
  if (link_.Closed()) Fail("The data connection was closed.");
  if (control_.Stopped()) Fail("The server stopped.");
  const TlsResult result = link_.Tls()->Write(bytes, ControlFd());
  if (result.outcome == TlsOutcome::kDone ||
      (result.outcome == TlsOutcome::kWatched && result.bytes > 0)) {
    return {MoveStatus::kMoved, result.bytes};
  }
  return NotMoved(result);
}

MoveResult HostDataConnection::ReceiveTls(std::span<char> out) {
  if (link_.Closed()) Fail("The data connection was closed.");
  if (control_.Stopped()) Fail("The server stopped.");
  // Control input already buffered gets its turn only when no data is
  // ready: the read then takes what is there and does not wait.
  const bool control_waiting = ControlInput();
  const auto left = idle_ - waited_;
  if (!control_waiting && left <= left.zero()) Fail("Data connection timed out.");
  const auto bound = control_waiting ? std::chrono::milliseconds::zero()
                                     : std::chrono::ceil<std::chrono::milliseconds>(left);
  const auto began = std::chrono::steady_clock::now();
  const TlsResult result = link_.Tls()->Read(out, Deadline(bound), ControlFd());
  waited_ += std::chrono::steady_clock::now() - began;
  switch (result.outcome) {
    case TlsOutcome::kDone:
      waited_ = {};
      return {MoveStatus::kMoved, result.bytes};
    case TlsOutcome::kClosed:
      ended_ = true;
      return {MoveStatus::kEnd, 0};
    case TlsOutcome::kTimedOut:
      if (control_waiting) return {MoveStatus::kControlInput, 0};
      break;
    case TlsOutcome::kTruncated:
      // Clients end protected uploads with close_notify; without it the
      // end may be an attacker cutting the connection, and the file short.
      if (link_.Closed()) Fail("The data connection was closed.");
      Fail("The data connection ended without the client's TLS close_notify.");
    default:
      break;
  }
  return NotMoved(result);
}

MoveResult HostDataConnection::NotMoved(const TlsResult& result) {
  switch (result.outcome) {
    case TlsOutcome::kWatched:
      if (ControlClosed()) Fail("The control connection was closed.");
      return {MoveStatus::kControlInput, 0};
    case TlsOutcome::kTimedOut:
      Fail("Data connection timed out.");
    case TlsOutcome::kStopped:
      Fail("The server stopped.");
    default:
      // A shutdown by Close() looks like a failure of the socket.
      if (link_.Closed()) Fail("The data connection was closed.");
      if (control_.Stopped()) Fail("The server stopped.");
      Fail(result.error);
  }
}

TlsStatus HostDataConnection::StartTls(std::shared_ptr<const TlsServerContext> context,
                                       const std::string& binding, const std::string& owner,
                                       std::chrono::milliseconds timeout) {
  if (link_.Tls() != nullptr) return {"TLS is already active on this data connection."};
  // An empty binding would make this a control connection's stream, which
  // anyone's session could open.
  if (binding.empty()) return {"The control connection has no TLS session."};
  if (!link_.SwitchToTls(std::move(context), binding, idle_)) {
    return {"The data connection was closed."};
  }
  link_.Tls()->SetOwner(owner);
  const TlsResult result = link_.Tls()->Handshake(Deadline(timeout));
  if (!result.ok()) {
    failed_ = true;
    return {result.error};
  }
  return {};
}

bool HostDataConnection::Resumed() const {
  return link_.Tls() != nullptr && link_.Tls()->Resumed();
}

void HostDataConnection::EndTls(std::chrono::milliseconds timeout) {
  if (link_.Tls() == nullptr || failed_ || link_.Closed()) return;
  if (!link_.Tls()->Shutdown(Deadline(timeout)).ok()) failed_ = true;
}

void HostDataConnection::Fail(const std::string& text) {
  failed_ = true;
  throw DataConnectionError(text);
}

bool HostDataConnection::Connected() const {
  return !link_.Closed() && !failed_ && !ended_ && !control_.Stopped();
}

void HostDataConnection::Close() {
  // Both directions: the peer gets the end after every byte already queued,
  // and a wait for either direction wakes. The descriptor is closed with the
  // object, on the owner's thread.
  link_.Close();
}

}  // namespace qftp::platform
