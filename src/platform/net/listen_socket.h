// Listening TCP sockets: the control listeners now, the passive data
// listener later.
#pragma once

#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/socket_api.h"
#include "platform/net/tcp_server.h"

namespace qftp::platform {

// A non-blocking, non-inherited listening socket on `address` with the
// address rule of its `use` (SetListenerAddressRule: a restart binds at once,
// while a second listener on the same address and port still fails) and, for
// IPv6, IPV6_V6ONLY. A `backlog` of 0 or less takes the host's maximum
// (SOMAXCONN). On failure returns an invalid socket and sets `error` to the
// host's error number.
UniqueSocket TryListen(const SocketAddress& address, int backlog, int& error,
                       ListenerUse use = ListenerUse::kControl);

// As TryListen, throwing BindError with the host's reason.
UniqueSocket Listen(const SocketAddress& address, int backlog);

// The control listeners of `options`: an explicit address binds just that
// literal; none binds 0.0.0.0 and, where the host has IPv6, [::] on the same
// port (with port 0, the port the IPv4 bind picked; should IPv6 then fail,
// IPv4 serves alone). Throws BindError; nothing stays bound after a throw.
std::vector<UniqueSocket> ListenForControl(const ListenOptions& options);

}  // namespace qftp::platform
