/*
 * Opens a listening TCP socket on a port the kernel picks and hands each accepted connection over
 * as a LoopbackClient. Listen makes the object and fills in the port that Port() reports; Accept
 * can then be called again for further connections. Moves pass the descriptor on and leave -1
 * behind, so a single object closes it.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace qftp::test {
namespace {

[[noreturn]] void FailErrno(const std::string& what) {
  throw std::runtime_error("LoopbackListener: " + what + ": " + std::strerror(errno));
}

}  // namespace

LoopbackListener LoopbackListener::Listen(std::string_view host) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // inet_pton needs a NUL-terminated string, which a string_view need not be.
  const std::string literal(host);
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (::inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    length = sizeof v4;
  } else if (::inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    length = sizeof v6;
  } else {
    throw std::runtime_error("LoopbackListener: not a numeric address: " + literal);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) FailErrno("socket");
  // The listener owns the descriptor from here on, so a throw below closes it.
  LoopbackListener listener(fd, 0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) FailErrno("bind");
  if (::listen(fd, 4) != 0) FailErrno("listen");
  // getsockname takes the buffer's size and overwrites it. bind was given port 0, so the port the
  // kernel chose has to be read back.
  length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    FailErrno("getsockname");
  }
  listener.port_ = ntohs(storage.ss_family == AF_INET6 ? v6.sin6_port : v4.sin_port);
  return listener;
}

LoopbackListener::~LoopbackListener() {
  Close();
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackClient LoopbackListener::Accept(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Worked out anew each round, so that retries after a signal or an aborted connection do not
    // stretch the wait.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("LoopbackListener: accept timed out");
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) FailErrno("poll");
    if (ready <= 0) continue;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The client gets its own default deadline, not the one given to Accept.
    if (fd >= 0) return LoopbackClient(fd);
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) FailErrno("accept");
  }
}

void LoopbackListener::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace qftp::test
