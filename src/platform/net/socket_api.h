// The socket calls whose spelling differs between the hosts, so that the
// listeners, connections and waits above them are written once. Every socket
// made here is non-blocking and not inherited by started programs: reads and
// writes never block, and every wait goes through WaitForAny with the stop
// signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include "platform/unique_fd.h"

namespace qftp::platform {

class File;
class SocketAddress;

#ifdef _WIN32
using NativeSocket = SOCKET;
using PollEntry = WSAPOLLFD;
using SocketLength = int;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;
// Windows' poll reports a peer's end as POLLHUP whatever was asked for, and
// refuses flags it does not know.
inline constexpr short kPollPeerClosed = 0;
#else
using NativeSocket = int;
using PollEntry = pollfd;
using SocketLength = socklen_t;
inline constexpr NativeSocket kNoSocket = -1;
inline constexpr short kPollPeerClosed = POLLRDHUP;
#endif

void CloseSocket(NativeSocket socket);
#ifdef _WIN32
using UniqueSocket = UniqueHandle<NativeSocket, kNoSocket, &CloseSocket>;
#else
using UniqueSocket = UniqueFd;
#endif

// A new non-blocking, non-inherited socket; invalid on failure
// (LastSocketError tells why).
UniqueSocket OpenSocket(int family, int type);
// The next pending connection of `listener`, non-blocking and not inherited.
// `peer`, when given, gets the remote address that the accept reported: a
// connection reset before it was taken still has one, where asking the
// socket afterwards finds none.
UniqueSocket AcceptSocket(NativeSocket listener, SocketAddress* peer = nullptr);
// Both directions shut down: a peer sees the end, a wait on it wakes.
void ShutdownSocket(NativeSocket socket);

// Bytes moved, 0 at the peer's orderly end (receiving), or -1 with
// LastSocketError set. Never blocks; a vanished peer is an error, never a
// signal.
long SendSome(NativeSocket socket, std::string_view bytes);
long ReceiveSome(NativeSocket socket, char* out, std::size_t size);

// Sends up to `count` bytes of `file` from `offset` without copying them
// through the program where the host allows it; as SendSome otherwise.
long SendFileSome(NativeSocket socket, const File& file, std::int64_t offset, std::size_t count);

// poll() over sockets; `timeout_ms` -1 waits without limit. Entries holding
// kNoSocket are ignored.
int PollSockets(PollEntry* entries, std::size_t count, int timeout_ms);

// The error of the last failed call on this thread, and its classes.
int LastSocketError();
bool IsWouldBlock(int error);
bool IsInterrupted(int error);
bool IsConnectPending(int error);
// The peer reset or left, or the socket was shut down from this side.
bool IsPeerGone(int error);
// An accepted connection that was gone before it was taken.
bool IsAbortedAccept(int error);
// The host is short of handles or memory; retrying at once would spin.
bool IsOutOfResources(int error);
bool IsAddressInUse(int error);
std::string SocketErrorText(int error);
// The error a non-blocking connect ended with (0: connected).
int PendingSocketError(NativeSocket socket);

// Sets how a listener shares its address. Two listeners on one address and
// port always collide; beyond that, on Linux a port whose last connection
// lingers in TIME_WAIT binds again at once (SO_REUSEADDR), and on Windows,
// where that is the default, a control listener is kept from other programs
// (SO_EXCLUSIVEADDRUSE), while a passive one takes no option: exclusive use
// would keep the port from the next PASV until the last data connection's
// TIME_WAIT ends.
enum class ListenerUse { kControl, kData };
bool SetListenerAddressRule(NativeSocket socket, ListenerUse use);
// An outgoing data connection that closes first leaves its port in
// TIME_WAIT. On Linux that port would refuse a passive listener for a
// minute (a fixed passive port may lie in the range outgoing ports come
// from) unless the outgoing socket allowed rebinding too (SO_REUSEADDR);
// Windows needs no option.
bool LetPortRebindAfterClose(NativeSocket socket);

// Sets an integer option; false when the host refused it.
bool SetSocketFlag(NativeSocket socket, int level, int name, int value);

// A readable-when-signalled handle that WaitForAny can watch beside
// sockets: the stop signal and the finished-sessions event.
UniqueSocket OpenWakeEvent();
void SignalWakeEvent(NativeSocket event);
void DrainWakeEvent(NativeSocket event);

}  // namespace qftp::platform
