#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <span>
#include <vector>

#include "platform/files/file.h"
#include "platform/files/text_encoding.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_api.h"

namespace qftp::platform {
namespace {

// Winsock serves nothing before its start-up; once per process, on first use.
void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

bool MakeNonBlockingAndPrivate(SOCKET socket) {
  u_long on = 1;
  // Handles are inherited by started programs unless told otherwise; a
  // listener held by an upload's program would keep the port taken.
  return ::ioctlsocket(socket, FIONBIO, &on) == 0 &&
         ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

UniqueSocket Prepared(SOCKET socket) {
  UniqueSocket owned(socket);
  if (owned.valid() && !MakeNonBlockingAndPrivate(socket)) return UniqueSocket();
  return owned;
}

// Windows fails the receive after a peer's reset (WSAECONNRESET). Wine
// instead ends it like an orderly close, recv returning 0, and shows the
// reset only as POLLERR beside POLLHUP; a FIN alone gives POLLHUP. Asked
// once, at the end of the stream.
bool EndedByReset(SOCKET socket) {
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
}

}  // namespace

void CloseSocket(NativeSocket socket) {
  ::closesocket(socket);
}

UniqueSocket OpenSocket(int family, int type) {
  StartSockets();
  return Prepared(::WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}

UniqueSocket AcceptSocket(NativeSocket listener, SocketAddress* peer) {
  sockaddr_storage address{};
  int length = sizeof address;
  UniqueSocket socket =
      Prepared(::accept(listener, reinterpret_cast<sockaddr*>(&address), &length));
  if (socket.valid() && peer != nullptr) *peer = SocketAddress::FromStorage(address, length);
  return socket;
}

void ShutdownSocket(NativeSocket socket) {
  ::shutdown(socket, SD_BOTH);
}

long SendSome(NativeSocket socket, std::string_view bytes) {
  const int size = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<int>(bytes.size());
  const int sent = ::send(socket, bytes.data(), size, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

long ReceiveSome(NativeSocket socket, char* out, std::size_t size) {
  const int wanted = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
  const int received = ::recv(socket, out, wanted, 0);
  if (received == SOCKET_ERROR) return -1;
  if (received == 0 && EndedByReset(socket)) {
    ::WSASetLastError(WSAECONNRESET);
    return -1;
  }
  return received;
}

long SendFileSome(NativeSocket socket, const File& file, std::int64_t offset, std::size_t count) {
  // Read into a buffer of this thread and sent from there; what the socket
  // does not take is read again at the next offset.
  constexpr std::size_t kPiece = 256 * 1024;
  thread_local std::string buffer(kPiece, '\0');
  std::size_t got = 0;
  try {
    got = file.ReadAt(offset, std::span<char>(buffer.data(), count < kPiece ? count : kPiece));
  } catch (const FileError&) {
    ::WSASetLastError(WSAEDISCON);
    return -1;
  }
  if (got == 0) return 0;
  return SendSome(socket, std::string_view(buffer.data(), got));
}

int PollSockets(PollEntry* entries, std::size_t count, int timeout_ms) {
  // Windows' poll refuses invalid entries instead of skipping them: the
  // valid ones are gathered for the call, on the stack for the usual few.
  constexpr std::size_t kOnStack = 8;
  WSAPOLLFD stack_entries[kOnStack];
  std::size_t stack_index[kOnStack];
  std::vector<WSAPOLLFD> heap_entries;
  std::vector<std::size_t> heap_index;
  WSAPOLLFD* valid = stack_entries;
  std::size_t* index = stack_index;
  if (count > kOnStack) {
    heap_entries.resize(count);
    heap_index.resize(count);
    valid = heap_entries.data();
    index = heap_index.data();
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].revents = 0;
    if (entries[i].fd == kNoSocket) continue;
    valid[used] = entries[i];
    index[used++] = i;
  }
  if (used == 0) {
    ::Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    return 0;
  }
  const int ready = ::WSAPoll(valid, static_cast<ULONG>(used), timeout_ms);
  if (ready > 0) {
    for (std::size_t i = 0; i < used; ++i) entries[index[i]].revents = valid[i].revents;
  }
  return ready == SOCKET_ERROR ? -1 : ready;
}

int LastSocketError() {
  return ::WSAGetLastError();
}
bool IsWouldBlock(int error) {
  return error == WSAEWOULDBLOCK;
}
bool IsInterrupted(int error) {
  return error == WSAEINTR;
}
bool IsConnectPending(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
bool IsPeerGone(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN ||
         error == WSAESHUTDOWN || error == WSAENETRESET;
}
bool IsAbortedAccept(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED;
}
bool IsOutOfResources(int error) {
  return error == WSAEMFILE || error == WSAENOBUFS;
}
bool IsAddressInUse(int error) {
  return error == WSAEADDRINUSE || error == WSAEACCES;
}

std::string SocketErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "Socket error " + std::to_string(error);
  std::wstring wide(text, length);
  ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
    wide.pop_back();
  }
  return Utf8FromWide(wide);
}

int PendingSocketError(NativeSocket socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    error = ::WSAGetLastError();
  }
  return error;
}

bool SetSocketFlag(NativeSocket socket, int level, int name, int value) {
  return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
         0;
}

bool SetListenerAddressRule(NativeSocket socket, ListenerUse use) {
  return use == ListenerUse::kData || SetSocketFlag(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
}

bool LetPortRebindAfterClose(NativeSocket /*socket*/) {
  return true;
}

// A UDP socket connected to itself: a datagram sent to it makes it readable,
// so a stop wakes a poll that waits on sockets only.
UniqueSocket OpenWakeEvent() {
  UniqueSocket event = OpenSocket(AF_INET, SOCK_DGRAM);
  if (!event.valid()) return event;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if (::bind(event.get(), any, sizeof address) != 0 ||
      ::getsockname(event.get(), any, &length) != 0 ||
      ::connect(event.get(), any, sizeof address) != 0) {
    return UniqueSocket();
  }
  return event;
}

void SignalWakeEvent(NativeSocket event) {
  const char one = 1;
  ::send(event, &one, 1, 0);
}

void DrainWakeEvent(NativeSocket event) {
  char bytes[64];
  while (::recv(event, bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace qftp::platform
