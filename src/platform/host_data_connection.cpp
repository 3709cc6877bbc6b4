#include "platform/host_data_connection.h"

#include <algorithm>

#include "platform/fd_wait.h"
#include "platform/file.h"
#include "platform/socket_address.h"

namespace qftp::platform {

HostDataConnection::HostDataConnection(TrackedSocket socket, ControlWatch control,
                                       std::chrono::milliseconds idle)
    : socket_(std::move(socket)), control_(std::move(control)), idle_(idle) {
  if (const auto peer = SocketAddress::PeerOf(socket_.fd())) peer_address_ = peer->Text();
}

MoveResult HostDataConnection::Send(std::string_view bytes) {
  if (bytes.empty()) return {MoveStatus::kMoved, 0};
  return Move(POLLOUT, MoveStatus::kMoved, [&] { return SendSome(socket_.fd(), bytes); });
}

MoveResult HostDataConnection::SendFile(const File& file, std::int64_t offset, std::size_t count) {
  if (count == 0) return {MoveStatus::kMoved, 0};
  return Move(POLLOUT, MoveStatus::kMoved,
              [&] { return SendFileSome(socket_.fd(), file, offset, count); });
}

MoveResult HostDataConnection::Receive(std::span<char> out) {
  if (out.empty()) return {MoveStatus::kMoved, 0};
  const MoveResult result = Move(POLLIN, MoveStatus::kEnd,
                                 [&] { return ReceiveSome(socket_.fd(), out.data(), out.size()); });
  if (result.status == MoveStatus::kEnd) ended_ = true;
  return result;
}

template <typename Attempt>
MoveResult HostDataConnection::Move(short events, MoveStatus at_zero, Attempt attempt) {
  for (;;) {
    // A shutdown by Close() or by the stop looks like an end or a broken
    // pipe to the calls below; these checks keep it a failure.
    if (closed_.load()) Fail("The data connection was closed.");
    if (control_.Stopped()) Fail("The server stopped.");
    const long moved = attempt();
    if (moved > 0) {
      waited_ = {};
      return {MoveStatus::kMoved, static_cast<std::size_t>(moved)};
    }
    if (moved == 0) {
      if (closed_.load()) Fail("The data connection was closed.");
      return {at_zero, 0};
    }
    const int error = LastSocketError();
    if (IsInterrupted(error)) continue;
    if (!IsWouldBlock(error)) {
      if (closed_.load()) Fail("The data connection was closed.");
      Fail(SocketErrorText(error));
    }

    // The socket is not ready: now, and only now, the control connection
    // gets its turn.
    if (control_.HasBufferedInput()) return {MoveStatus::kControlInput, 0};
    if (control_.Closed()) Fail("The control connection was closed.");
    const auto left = idle_ - waited_;
    if (left <= left.zero()) Fail("Data connection timed out.");
    const WaitItem items[] = {{socket_.fd(), events}, {control_.fd(), POLLIN}};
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

void HostDataConnection::Fail(const std::string& text) {
  failed_ = true;
  throw DataConnectionError(text);
}

bool HostDataConnection::Connected() const {
  return !closed_.load() && !failed_ && !ended_ && !control_.Stopped();
}

void HostDataConnection::Close() {
  // The flag first, so that a move woken by the shutdown sees it.
  closed_.store(true);
  // Both directions: the peer gets the end after every byte already queued,
  // and a wait for either direction wakes. The descriptor is closed with the
  // object, on the owner's thread.
  socket_.Shutdown();
}

}  // namespace qftp::platform
