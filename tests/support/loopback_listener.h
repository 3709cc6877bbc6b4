// A one-connection listener for tests on the loopback interface: the client
// side of an active data connection, which the server under test connects to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "support/loopback_client.h"

namespace qftp::test {

class LoopbackListener {
 public:
  // Listens on host (a numeric literal) with an ephemeral port. Throws
  // std::runtime_error when that fails.
  static LoopbackListener Listen(std::string_view host = "127.0.0.1");

  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return port_; }

  // The next incoming connection; throws std::runtime_error on the deadline.
  LoopbackClient Accept(std::chrono::milliseconds deadline = LoopbackClient::kDefaultDeadline);

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  void Close();

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace qftp::test
