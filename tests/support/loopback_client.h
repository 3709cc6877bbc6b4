// A raw TCP client for tests: connects to the server under test on the
// loopback interface, sends bytes and reads replies, every wait bounded by a
// deadline (5 seconds unless set otherwise) so that a broken server fails the
// test instead of hanging it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qftp::test {

// The loopback address every test server listens on and every client dials.
inline constexpr const char* kHost = "127.0.0.1";

class LoopbackClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{5000};

  // Connects to host:port (host a numeric literal: "127.0.0.1" or "::1").
  // Throws std::runtime_error when that fails within the deadline.
  static LoopbackClient Connect(std::uint16_t port, std::string_view host = "127.0.0.1",
                                std::chrono::milliseconds deadline = kDefaultDeadline);

  // As Connect, from the IPv4 source address `source` (say "127.0.0.2", to
  // look like another host); "" lets the host choose.
  static LoopbackClient ConnectFrom(std::string_view source, std::uint16_t port,
                                    std::string_view host = "127.0.0.1",
                                    std::chrono::milliseconds deadline = kDefaultDeadline);

  // Takes a connected socket (see LoopbackListener::Accept).
  explicit LoopbackClient(int fd, std::chrono::milliseconds deadline = kDefaultDeadline);
  ~LoopbackClient();
  LoopbackClient(LoopbackClient&& other) noexcept;
  LoopbackClient& operator=(LoopbackClient&& other) noexcept;
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Bounds each following read; each call gets the full time anew.
  void set_deadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

  // Sends every byte. Throws std::runtime_error when the server is gone.
  void Send(std::string_view bytes);

  // One line up to and including CR LF. Throws std::runtime_error on the
  // deadline or when the server closes before the line is complete.
  std::string ReadLine();

  // Exactly n bytes; throws as ReadLine() does.
  std::string ReadExactly(std::size_t n);

  // Everything until the server closes (e.g. a data connection); throws on
  // the deadline.
  std::string ReadUntilClosed();

  // True once the server has closed the connection (end of stream or reset)
  // within the deadline; bytes still arriving before that are dropped.
  bool WaitClosed();

  // Half-close: the server reads end of stream, replies can still be read.
  void ShutdownWrite();
  // Half-closes and waits (within the deadline) until the server's host has
  // acknowledged the end, so that what the client sends on another
  // connection afterwards reaches the server after it: ends of two
  // connections can otherwise arrive in either order on a loaded machine.
  // False when the deadline passed.
  bool ShutdownWriteAcknowledged();

  // Closes our end. Idempotent.
  void Close();

  // Drops the connection abortively (a reset, as a crashed client does).
  void Reset();

  std::uint16_t LocalPort() const;
  std::uint16_t PeerPort() const;

 private:
  // Reads more into buffer_ until the deadline. False at end of stream.
  bool Fill(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::chrono::milliseconds deadline_;
  std::string buffer_;  // Received, not yet handed out.
};

}  // namespace qftp::test
