// The TCP server platform: listeners, one thread per accepted connection with
// the connect / execute / disconnect calls in order, and a deliberate stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/net/connection.h"
#include "platform/net/session_limits.h"

namespace qftp::platform {

// Binding a listener failed. what() is the user-facing text; host_reason()
// is the operating system's own explanation.
class BindError : public std::runtime_error {
 public:
  BindError(std::string host_reason)
      : std::runtime_error("Could not bind socket. Address and port are already in use."),
        host_reason_(std::move(host_reason)) {}
  const std::string& host_reason() const { return host_reason_; }

 private:
  std::string host_reason_;
};

// Opaque base of the per-connection object a handler makes; the engine's
// session context derives from it.
class SessionSlot {
 public:
  virtual ~SessionSlot() = default;
};

// What the server calls for every connection. Implemented by the command
// server; must be thread-safe across sessions.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // Accepting thread. Makes the session that will own `connection`, or
  // returns nullptr to refuse it (the handler may write a reply first; the
  // connection is then closed).
  virtual std::unique_ptr<SessionSlot> Accept(std::unique_ptr<Connection> connection) = 0;
  // Accepting thread, instead of Accept: a connection that a cap of
  // ListenOptions::limits refuses. Returns the bytes to send it; the server
  // sends what the socket takes at once (a fresh one takes a short reply
  // whole), never waits, and closes the connection. Must not block.
  virtual std::string Refuse(const SessionRefusal& refusal) {
    (void)refusal;
    return {};
  }
  // Session thread, in this order: Connect once; Execute repeatedly while it
  // returns true and the server is not stopping; Disconnect once, also when
  // Connect or Execute threw. Exceptions from these calls end the session and
  // are not reported further.
  virtual void Connect(SessionSlot& session) = 0;
  virtual bool Execute(SessionSlot& session) = 0;
  virtual void Disconnect(SessionSlot& session) = 0;
};

struct ListenOptions {
  // Control port; 0 picks an ephemeral port (tests).
  std::uint16_t port = 21;
  // Connections the host queues before they are accepted; 0 (or less) asks
  // for the host's maximum, so that a burst of clients is greeted or refused
  // rather than left unanswered in a full queue.
  int backlog = 0;
  // Empty: all IPv4 addresses and, where the host supports it, all IPv6
  // addresses. Otherwise one literal address (tests use "127.0.0.1").
  std::string address;
  // Caps on the sessions at once, checked before a connection gets a session
  // or a thread; null: none. May be shared with other servers.
  std::shared_ptr<SessionLimits> limits;
};

// Threads: one accepting thread polls every listener (and the stop signal);
// each accepted connection gets a session thread of its own, joined once it
// ends. Start and Stop may be called from any thread but a session's and are
// serialised; the accessors are thread-safe.
class TcpServer {
 public:
  // `handler` must outlive the server.
  explicit TcpServer(ConnectionHandler& handler);
  ~TcpServer();  // Stops.
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds the listeners and starts accepting. Throws BindError (nothing
  // stays bound then), std::logic_error when already active. May follow a
  // Stop().
  void Start(const ListenOptions& options);

  // Closes the listeners, shuts down every connection from the server side,
  // wakes every blocked wait and joins every thread. Each session's
  // Disconnect still runs. Idempotent; safe from any thread but a session's.
  void Stop();

  // Tests: runs before each session thread is started; throwing
  // std::system_error from it stands for the host refusing a new thread (the
  // connection is then closed unserved). Set before Start().
  void SetThreadStartCheck(std::function<void()> check);

  bool Active() const;
  // The bound control port (useful after asking for port 0).
  std::uint16_t Port() const;
  // Sessions whose threads have not finished yet.
  std::size_t SessionCount() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qftp::platform
