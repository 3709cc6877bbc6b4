/*
 * Turns closing, stopping, earlier failure and waiting into results that end a TLS call, with
 * nullopt meaning the call may go on. NotReady() looks at the session's own flags and then hands
 * over to Interrupted(), which Wait() also asks once the socket is ready. The flag `closed` is how
 * Close() reaches the owning thread.
 */
#include "platform/tls/tls_session_state.h"

#include "platform/net/connection.h"

namespace qftp::platform {

std::optional<TlsResult> TlsSessionState::Interrupted() const {
  if (closed.load()) return TlsResult{TlsOutcome::kFailed, 0, "The connection was closed."};
  if (socket.stop() != nullptr && socket.stop()->Raised()) {
    return TlsResult{TlsOutcome::kStopped, 0, "The server stopped."};
  }
  return std::nullopt;
}

std::optional<TlsResult> TlsSessionState::NotReady() const {
  if (!handshaken) return TlsResult{TlsOutcome::kFailed, 0, "No TLS session was set up."};
  if (failed) return TlsResult{TlsOutcome::kFailed, 0, "The TLS session failed before."};
  return Interrupted();
}

std::optional<TlsResult> TlsSessionState::Wait(short events, const Deadline& deadline,
                                               NativeSocket watch, const char* timed_out) {
  // The order gives waited.index its meaning: 0 is the session's socket, 1 the watched one.
  const WaitItem items[] = {{socket.fd(), events}, {watch, POLLIN}};
  AnyResult waited;
  try {
    waited = WaitForAny(items, socket.stop().get(), deadline);
  } catch (const SocketError& error) {
    // Nothing here clears the flag again, so NotReady() refuses the calls that follow.
    failed = true;
    return TlsResult{TlsOutcome::kFailed, 0, error.what()};
  }
  switch (waited.result) {
    case WaitResult::kStopped:
      return TlsResult{TlsOutcome::kStopped, 0, "The server stopped."};
    case WaitResult::kTimedOut:
      return TlsResult{TlsOutcome::kTimedOut, 0, timed_out};
    case WaitResult::kReady:
      break;
  }
  // The socket comes first in the list: bytes ready to move always move.
  if (waited.index == 1) {
    return TlsResult{TlsOutcome::kWatched, 0, "The watched connection has input."};
  }
  // The shutdown in Close() also makes the socket ready, so readiness alone does not mean that
  // data can move.
  return Interrupted();
}

const std::string& TlsStream::SessionBinding() const {
  return State().binding;
}

NativeSocket TlsStream::fd() const {
  return State().socket.fd();
}

void TlsStream::Close() {
  TlsSessionState& state = State();
  // The flag first, so that the owner, woken by the shutdown, sees it.
  state.closed.store(true);
  state.socket.Shutdown();
}

}  // namespace qftp::platform
