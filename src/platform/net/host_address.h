// The machine's own name and IPv4 address: the address is shown in the
// activity log at start-up, and both name the server in its self-signed
// certificate.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qftp::platform {

// The host name's first IPv4 address in dotted decimal. Many hosts map their
// own name to a loopback address (Debian: 127.0.1.1), which tells a user
// nothing; then the first non-loopback IPv4 address of the network
// interfaces is used instead. nullopt when the host name cannot be read or
// looked up, or no usable address is found. Any thread; may block while the
// resolver works.
std::optional<std::string> LookUpHostAddress();

// The choice LookUpHostAddress makes, given the host name's addresses and the
// interfaces' addresses (dotted decimal, in the order the host lists them).
std::optional<std::string> ChooseHostAddress(const std::vector<std::string>& name_addresses,
                                             const std::vector<std::string>& interface_addresses);

// The machine's host name as a certificate can carry it (a DNS name:
// letters, digits, "-" and "."); nullopt when it cannot be read or holds
// anything else.
std::optional<std::string> LookUpHostName();

// The host name as read from the system, kept when it is a usable DNS name.
std::optional<std::string> UsableHostName(const std::string& name);

// Whether a dotted-decimal IPv4 address is a loopback address (127.0.0.0/8).
bool IsLoopbackAddress(const std::string& address);

}  // namespace qftp::platform
