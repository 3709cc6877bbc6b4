/*
 * Drives an FTP server over blocking sockets, with the control connection opened in the
 * constructor and a fresh passive data connection for every transfer. A transfer runs PASV,
 * connect, command, 150 or 125, the bytes, close, then 226. FtpControl cuts the replies and calls
 * back into SendControl and ReceiveControl for the transport. Replies are matched to commands by
 * order alone, so a call that throws midway can leave a reply unread and the session out of step.
 */
#include "support/ftp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qftp::bench {
namespace {

// A transfer that makes no progress for this long is a failure.
constexpr timeval kIoTimeout{30, 0};

[[noreturn]] void FailErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The bound holds for each blocking call, not for a whole transfer; when it expires the call
// returns -1 and the callers that check for that report a failure.
void SetTimeouts(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout);
}

UniqueFd ConnectTo(std::uint32_t host, std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) FailErrno("socket");
  // Set before connecting, because on Linux the send timeout also bounds connect.
  SetTimeouts(fd.get());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    FailErrno("connect to port " + std::to_string(port));
  }
  return fd;
}

}  // namespace

UniqueFd ConnectWithoutDelay(std::uint32_t host, std::uint16_t port) {
  UniqueFd fd = ConnectTo(host, port);
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

UniqueFd ConnectLoopback(std::uint16_t port) {
  return ConnectWithoutDelay(INADDR_LOOPBACK, port);
}

// Reading the greeting in the body is fine although ReadReply calls a virtual: by then the object
// is an FtpClient and its ReceiveControl is the one found.
FtpClient::FtpClient(std::uint16_t port) : control_(ConnectLoopback(port)) {
  const Reply greeting = ReadReply();
  if (greeting.code != 220) throw std::runtime_error("greeting: " + greeting.text);
}

std::size_t FtpClient::ReceiveControl(char* out, std::size_t size) {
  const ssize_t got = ::recv(control_.get(), out, size, 0);
  if (got < 0) FailErrno("control recv");
  // Zero bytes means the server closed. Returning it would keep ReadReply looping for ever on a
  // reply that cannot come.
  if (got == 0) throw std::runtime_error("control connection closed");
  return static_cast<std::size_t>(got);
}

void FtpClient::SendControl(const std::string& bytes) {
  if (::send(control_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    FailErrno("control send");
  }
}

void FtpClient::Quit() {
  Expect("QUIT", 221);
  char byte;
  // Ends at the server's close, but equally at an error or a timeout, which are not told apart.
  while (::recv(control_.get(), &byte, 1, 0) > 0) {
  }
  control_.Close();
}

UniqueFd FtpClient::OpenPassive() {
  const PassiveAddress address = ParsePassiveReply(Expect("PASV", 227));
  return ConnectTo(address.host, address.port);
}

// `data` is already connected when the body starts, since callers pass OpenPassive() as the
// argument: PASV thus precedes the command. With MSG_TRUNC in `flags` the buffer holds no received
// data, so `sink` may use only the size.
template <typename Sink>
void FtpClient::ReceiveAll(UniqueFd data, const std::string& command_line, int flags, Sink&& sink) {
  const Reply start = Command(command_line);
  if (start.code != 150 && start.code != 125) {
    throw std::runtime_error(command_line + ": " + start.text);
  }
  std::vector<char> buffer(4 << 20);
  for (;;) {
    const ssize_t got = ::recv(data.get(), buffer.data(), buffer.size(), flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailErrno("data recv");
    // The server marks the end of the data by closing the connection; no length is announced or
    // checked here.
    if (got == 0) break;
    sink(buffer.data(), static_cast<std::size_t>(got));
  }
  data.Close();
  const Reply done = ReadReply();
  if (done.code != 226) throw std::runtime_error(command_line + " end: " + done.text);
}

std::int64_t FtpClient::Retrieve(const std::string& name) {
  Expect("TYPE I", 200);
  std::int64_t total = 0;
  // MSG_TRUNC on TCP drops the bytes in the kernel instead of copying them
  // out: the client costs next to nothing.
  ReceiveAll(OpenPassive(), "RETR " + name, MSG_TRUNC,
             [&](const char*, std::size_t bytes) { total += static_cast<std::int64_t>(bytes); });
  return total;
}

std::string FtpClient::Listing(const std::string& command_line) {
  std::string body;
  ReceiveAll(OpenPassive(), command_line, 0,
             [&](const char* bytes, std::size_t size) { body.append(bytes, size); });
  return body;
}

void FtpClient::Store(const std::string& name, int source, std::int64_t size) {
  Expect("TYPE I", 200);
  StoreInCurrentType(name, source, size);
}

void FtpClient::StoreInCurrentType(const std::string& name, int source, std::int64_t size) {
  UniqueFd data = OpenPassive();
  const Reply start = Command("STOR " + name);
  if (start.code != 150 && start.code != 125) throw std::runtime_error("STOR: " + start.text);
  // sendfile advances `offset` itself and leaves the file position of `source` alone, so one
  // descriptor can serve many uploads and an interrupted call resumes where it stopped.
  off_t offset = 0;
  while (offset < size) {
    const ssize_t sent =
        ::sendfile(data.get(), source, &offset, static_cast<std::size_t>(size - offset));
    if (sent < 0 && errno == EINTR) continue;
    // Zero is a failure too: a source shorter than `size` would otherwise loop for ever.
    if (sent <= 0) FailErrno("data sendfile");
  }
  // Closing is what tells the server the file is complete, so it must come before the wait for
  // 226.
  data.Close();
  const Reply done = ReadReply();
  if (done.code != 226) throw std::runtime_error("STOR end: " + done.text);
}

}  // namespace qftp::bench
