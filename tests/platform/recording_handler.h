// A ConnectionHandler for the platform tests: greets, then answers one line
// per Execute call (echo, or a few commands that exercise the connection),
// and records per session the order of the calls it received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/connection.h"
#include "platform/net/tcp_server.h"

namespace qftp::test {

// Commands understood (each a line ending in LF; any other line is echoed
// with its line end):
//   quit   "bye", Close(), Execute returns false
//   close  Close(), records Connected() ("connected" / "not connected"),
//          Execute returns true
//   throw  Execute throws std::runtime_error
//   flood  writes until the write fails (for clients that never read)
//   sleep  "sleeping", then SleepUnlessStopped(1 hour): "woken" or "slept"
//   nap    SleepUnlessStopped(1 ms): "stopped" or "rested"
//   peek   WaitReadable(20 ms): "ready" or "nothing"
//   whoami "<peer address> <peer port> <local address> <local port> <ipv6>"
class RecordingHandler : public platform::ConnectionHandler {
 public:
  static constexpr char kGreeting[] = "hello\r\n";

  // Refuse every connection: write "421 refused" and return nullptr.
  bool refuse = false;
  // Throw from Connect (after recording it).
  bool connect_throws = false;

  std::unique_ptr<platform::SessionSlot> Accept(
      std::unique_ptr<platform::Connection> connection) override;
  void Connect(platform::SessionSlot& session) override;
  bool Execute(platform::SessionSlot& session) override;
  void Disconnect(platform::SessionSlot& session) override;

  // Calls received by each session, in order of acceptance: "connect",
  // "execute", "closed" (a read threw ConnectionClosed), "disconnect",
  // "destroyed" (the session object went away), and command notes.
  std::vector<std::vector<std::string>> Events() const;
  std::size_t Count(const std::string& event) const;

  // Waits until `done` holds for the events (checked whenever one arrives);
  // false after the deadline.
  bool WaitFor(const std::function<bool(const std::vector<std::vector<std::string>>&)>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // Waits until `count` sessions have been destroyed.
  bool WaitForEnded(std::size_t count) const;

  // The connection of the n-th accepted session while it lives (else null);
  // it stays alive as long as the pointer is held, so a test may Close() it
  // from its own thread.
  std::shared_ptr<platform::Connection> ConnectionOf(std::size_t index) const;

  // Whether each session's Connect, Execute and Disconnect ran on one thread
  // that was not the accepting thread.
  bool ThreadsAsExpected() const;

 private:
  struct Record {
    std::vector<std::string> events;
    std::weak_ptr<platform::Connection> connection;
    std::thread::id accept_thread;
    std::vector<std::thread::id> session_threads;
  };
  class Session;

  void Note(std::size_t index, const std::string& event);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;  // Guarded by mutex_.
};

// Stops the server, aborting the test program should Stop() not return
// within the deadline (a hang would otherwise stall the whole run).
// Where the test servers listen: loopback, on `port` (0: any free one).
inline platform::ListenOptions Loopback(std::uint16_t port = 0) {
  platform::ListenOptions options;
  options.port = port;
  options.address = "127.0.0.1";
  return options;
}

void StopOrAbort(platform::TcpServer& server,
                 std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace qftp::test
