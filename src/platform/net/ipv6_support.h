// Whether this host can make IPv6 sockets at all (kernels can be built or
// booted without it).
#pragma once

namespace qftp::platform {

// Asked once, then remembered. Thread-safe.
bool HostSupportsIPv6();

}  // namespace qftp::platform
