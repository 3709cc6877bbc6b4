// What a TLS session keeps beside its TLS library's objects, the same on
// every host: the socket, the context, the binding, the flags that end its
// calls, and the one bounded, stop-aware wait every call of the session goes
// through.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/net/fd_wait.h"
#include "platform/stop_signal.h"
#include "platform/tls/tls_stream.h"

namespace qftp::platform {

// The base of each host's TlsStream::Session: as a base it is destroyed
// last, so the TLS library's objects of the session go before the socket
// they use.
//
// Threads: the stream's owning thread; `closed` is also set by Close() from
// another thread.
struct TlsSessionState {
  // As TlsStream's constructor takes them.
  TlsSessionState(TrackedSocket socket_in, std::shared_ptr<const TlsServerContext> context_in,
                  std::string binding_in, std::chrono::milliseconds write_timeout_in)
      : socket(std::move(socket_in)),
        context(std::move(context_in)),
        write_timeout(write_timeout_in),
        binding(std::move(binding_in)) {}

  // A result that ends the call, when the stream was closed or the server
  // stopped; checked before every attempt and after every failure, since
  // both shut the socket down and so look like the peer leaving.
  std::optional<TlsResult> Interrupted() const;
  // A result that ends the call when the session cannot carry data.
  std::optional<TlsResult> NotReady() const;
  // Waits for `events` on the socket, or for input on `watch` (kNoSocket:
  // none), until the deadline or the server's stop; a result when the wait
  // ends the call (`timed_out` its text when the deadline passed), nullopt
  // when the socket is ready. A wait that cannot be made fails the session.
  std::optional<TlsResult> Wait(short events, const Deadline& deadline, NativeSocket watch,
                                const char* timed_out);

  TrackedSocket socket;
  std::shared_ptr<const TlsServerContext> context;
  std::chrono::milliseconds write_timeout;
  // What SessionBinding() reports; a control connection's session, given
  // none, draws its own.
  std::string binding;
  // Why the session could not be set up; reported by Handshake().
  std::string setup_error;
  std::atomic<bool> closed{false};
  bool handshaken = false;
  bool failed = false;
};

}  // namespace qftp::platform
