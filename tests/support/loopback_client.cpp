/*
 * A TCP client for tests in which connecting, sending and reading give up at a deadline instead of
 * hanging. The socket is polled before each transfer, and received bytes gather in buffer_, from
 * which the read methods cut what they were asked for; the rest stays there for the next read. A
 * connect, send or read that runs out of time throws. The object owns its descriptor, with -1
 * meaning closed, and a move hands it over.
 */
#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace qftp::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("LoopbackClient: " + what);
}

[[noreturn]] void FailErrno(const std::string& what) {
  Fail(what + ": " + std::strerror(errno));
}

int MillisecondsUntil(Clock::time_point until) {
  // Rounded up, so that 0.4 ms left becomes a wait of 1 ms instead of a busy loop of zero waits. A
  // deadline already past gives 0, and poll then returns at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits for `events` on fd until `until`; false on the deadline.
bool PollUntil(int fd, short events, Clock::time_point until) {
  // The remaining time is worked out afresh each round, so signals that interrupt poll do not
  // extend the deadline. An error or hang-up on the socket also counts as ready; the caller's next
  // socket call finds out which.
  for (;;) {
    pollfd pfd{fd, events, 0};
    const int ready = ::poll(&pfd, 1, MillisecondsUntil(until));
    if (ready > 0) return true;
    if (ready == 0) {
      if (Clock::now() >= until) return false;
      continue;
    }
    if (errno != EINTR) FailErrno("poll");
  }
}

}  // namespace

LoopbackClient LoopbackClient::Connect(std::uint16_t port, std::string_view host,
                                       std::chrono::milliseconds deadline) {
  return ConnectFrom("", port, host, deadline);
}

LoopbackClient LoopbackClient::ConnectFrom(std::string_view source, std::uint16_t port,
                                           std::string_view host,
                                           std::chrono::milliseconds deadline) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const std::string literal(host);
  // Both views lie over the same storage; the first successful parse decides the family and the
  // length passed to connect.
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (::inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    length = sizeof v4;
  } else if (::inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    length = sizeof v6;
  } else {
    Fail("not a numeric address: " + literal);
  }

  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) FailErrno("socket");
  // From here on the client owns fd, so the throws below close it through the destructor.
  LoopbackClient client(fd, deadline);
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, std::string(source).c_str(), &local.sin_addr) != 1) {
      Fail("not a numeric IPv4 address: " + std::string(source));
    }
    // The port is left at 0, so only the source address is fixed and the system picks the port.
    // The address is IPv4, so a source needs an IPv4 host.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      FailErrno("bind to " + std::string(source));
    }
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) FailErrno("connect to " + literal + ":" + std::to_string(port));
    if (!PollUntil(fd, POLLOUT, Clock::now() + deadline)) Fail("connect timed out");
    // Writability only says that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) Fail("connect: " + std::string(std::strerror(error)));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Turns off Nagle's algorithm, which could hold back a short write until earlier data is
  // acknowledged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return client;
}

LoopbackClient::LoopbackClient(int fd, std::chrono::milliseconds deadline)
    : fd_(fd), deadline_(deadline) {}

LoopbackClient::~LoopbackClient() {
  Close();
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      deadline_(other.deadline_),
      buffer_(std::move(other.buffer_)) {}

LoopbackClient& LoopbackClient::operator=(LoopbackClient&& other) noexcept {
  if (this != &other) {
    // Without this the descriptor held so far would leak.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    deadline_ = other.deadline_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

void LoopbackClient::Send(std::string_view bytes) {
  if (fd_ < 0) Fail("send on a closed client");
  // One deadline covers the whole send, however many partial writes it takes.
  const auto until = Clock::now() + deadline_;
  while (!bytes.empty()) {
    if (!PollUntil(fd_, POLLOUT, until)) Fail("send timed out");
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program. MSG_DONTWAIT keeps a large send from blocking past the deadline when
    // buffer space runs short.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      FailErrno("send");
    }
  }
}

// Appends one chunk to buffer_ and returns true; false means the peer ended the stream, by a close
// or a reset. Timeouts and other errors throw.
bool LoopbackClient::Fill(Clock::time_point until) {
  if (fd_ < 0) Fail("read on a closed client");
  for (;;) {
    if (!PollUntil(fd_, POLLIN, until))
      Fail("read timed out; received so far: \"" + buffer_ + "\"");
    char chunk[16 * 1024];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == ECONNRESET) return false;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) FailErrno("recv");
  }
}

std::string LoopbackClient::ReadLine() {
  const auto until = Clock::now() + deadline_;
  std::size_t end;
  // The whole buffer is searched after each chunk, so a CR and LF that arrive separately still
  // match. If "220 a\r\n331" is buffered, "220 a\r\n" is returned and "331" stays.
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (!Fill(until)) Fail("closed before a complete line; received: \"" + buffer_ + "\"");
  }
  std::string line = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 2);
  return line;
}

std::string LoopbackClient::ReadExactly(std::size_t n) {
  const auto until = Clock::now() + deadline_;
  // Bytes left by an earlier read count first, so the socket is not touched when enough are
  // buffered.
  while (buffer_.size() < n) {
    if (!Fill(until)) {
      Fail("closed after " + std::to_string(buffer_.size()) + " of " + std::to_string(n) +
           " bytes");
    }
  }
  std::string bytes = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return bytes;
}

std::string LoopbackClient::ReadUntilClosed() {
  const auto until = Clock::now() + deadline_;
  while (Fill(until)) {
  }
  // Includes bytes left by earlier reads, and empties the buffer so that they are not returned
  // twice.
  return std::exchange(buffer_, std::string());
}

bool LoopbackClient::WaitClosed() {
  // The bytes read on the way are discarded. A timeout, or a client already closed on this side,
  // throws inside and comes out as false.
  try {
    ReadUntilClosed();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void LoopbackClient::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// An acknowledgement shows that the peer's TCP has received the end of the stream, not that its
// program has read it.
bool LoopbackClient::ShutdownWriteAcknowledged() {
  ShutdownWrite();
  const auto until = Clock::now() + deadline_;
  for (;;) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // Past the states that wait for our end's acknowledgement.
    const auto state = info.tcpi_state;
    // FIN_WAIT1 is the usual state after the shutdown; LAST_ACK occurs when the peer closed first,
    // CLOSING when both ends closed at about the same time.
    if (state != TCP_FIN_WAIT1 && state != TCP_LAST_ACK && state != TCP_CLOSING) return true;
    if (Clock::now() > until) return false;
    ::usleep(500);
  }
}

void LoopbackClient::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Keeps a second Close() from closing a number the system may have given to another file
    // since.
    fd_ = -1;
  }
}

void LoopbackClient::Reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset instead of an orderly
  // end.
  const linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  Close();
}

namespace {

std::uint16_t PortOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
}

}  // namespace

std::uint16_t LoopbackClient::LocalPort() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  // 0 stands for failure, such as on a closed client, whose descriptor is -1.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  return PortOf(storage);
}

std::uint16_t LoopbackClient::PeerPort() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  return PortOf(storage);
}

}  // namespace qftp::test
