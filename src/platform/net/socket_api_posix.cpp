/*
 * Carries out the socket calls with Linux system calls. Descriptors become non-blocking and
 * close-on-exec in the very call that creates them, which leaves no moment for another thread to
 * start a program that inherits them. A failed call leaves its reason in errno; callers fetch it
 * through LastSocketError before another call on the thread overwrites it, then sort it with the
 * predicates.
 */
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files/file.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_api.h"

namespace qftp::platform {

void CloseSocket(NativeSocket socket) {
  ::close(socket);
}

UniqueSocket OpenSocket(int family, int type) {
  return UniqueSocket(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags are
// given again here.
UniqueSocket AcceptSocket(NativeSocket listener, SocketAddress* peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  UniqueSocket socket(::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                                SOCK_NONBLOCK | SOCK_CLOEXEC));
  // On failure `peer` keeps whatever it held before.
  if (socket.valid() && peer != nullptr) *peer = SocketAddress::FromStorage(address, length);
  return socket;
}

void ShutdownSocket(NativeSocket socket) {
  ::shutdown(socket, SHUT_RDWR);
}

long SendSome(NativeSocket socket, std::string_view bytes) {
  // MSG_NOSIGNAL: a vanished peer is an error to report, not SIGPIPE.
  return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// MSG_DONTWAIT keeps this call from blocking whatever the mode of the socket.
long ReceiveSome(NativeSocket socket, char* out, std::size_t size) {
  return ::recv(socket, out, size, MSG_DONTWAIT);
}

long SendFileSome(NativeSocket socket, const File& file, std::int64_t offset, std::size_t count) {
  // The kernel moves at most this much in one call anyway.
  constexpr std::size_t kMaxSendFile = 0x7ffff000;
  // sendfile advances this local copy and leaves the file's own offset alone. The call may send
  // less than asked, so the caller must move `offset` on by the returned count.
  off_t position = static_cast<off_t>(offset);
  return ::sendfile(socket, static_cast<int>(file.native()), &position,
                    count < kMaxSendFile ? count : kMaxSendFile);
}

int PollSockets(PollEntry* entries, std::size_t count, int timeout_ms) {
  return ::poll(entries, count, timeout_ms);
}

int LastSocketError() {
  return errno;
}
bool IsWouldBlock(int error) {
  // Linux gives both names one value, but POSIX allows them to differ.
  return error == EAGAIN || error == EWOULDBLOCK;
}
bool IsInterrupted(int error) {
  return error == EINTR;
}
bool IsConnectPending(int error) {
  // A connect interrupted by a signal goes on in the background, so it is waited for like one in
  // progress.
  return error == EINPROGRESS || error == EINTR;
}
bool IsPeerGone(int error) {
  return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}
bool IsAbortedAccept(int error) {
  return error == ECONNABORTED || error == EPROTO;
}
bool IsOutOfResources(int error) {
  // EMFILE is the limit of this process, ENFILE that of the whole system.
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
bool IsAddressInUse(int error) {
  return error == EADDRINUSE;
}
std::string SocketErrorText(int error) {
  return std::strerror(error);
}

int PendingSocketError(NativeSocket socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a second call may report 0. If the query itself fails, its
  // own error is returned, lest 0 be taken for connected.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error;
}

// Both uses get the same option here. It has to be set before bind to have an effect.
bool SetListenerAddressRule(NativeSocket socket, ListenerUse /*use*/) {
  return SetSocketFlag(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

bool LetPortRebindAfterClose(NativeSocket socket) {
  return SetSocketFlag(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

bool SetSocketFlag(NativeSocket socket, int level, int name, int value) {
  return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

UniqueSocket OpenWakeEvent() {
  // The counter starts at 0, which is not readable; a signal makes it so.
  return UniqueSocket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void SignalWakeEvent(NativeSocket event) {
  const std::uint64_t one = 1;
  // Cannot fail short of a full counter, which these wake-ups never reach.
  [[maybe_unused]] ssize_t written = ::write(event, &one, sizeof one);
}

void DrainWakeEvent(NativeSocket event) {
  std::uint64_t count = 0;
  // One read takes the whole count: after three signals it returns 3 and resets to 0, so a single
  // drain clears them all. With nothing signalled the read fails at once instead of blocking.
  [[maybe_unused]] ssize_t read = ::read(event, &count, sizeof count);
}

}  // namespace qftp::platform
