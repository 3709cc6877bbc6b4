/*
 * Looks up the machine's name and IPv4 address through the POSIX resolver and interface calls. The
 * host name is read first and feeds both public functions: one filters it as a DNS name, the other
 * resolves it and lists the interfaces only when the first resolved address is loopback. The
 * system's linked lists are copied into strings and freed before the helpers return. A failed
 * system call ends as an empty string, an empty list or nullopt.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "platform/net/host_address.h"

namespace qftp::platform {
namespace {

std::string DottedDecimal(const sockaddr* address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  // Callers check for AF_INET first, as the cast reads a sockaddr_in whatever the family is.
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
  if (inet_ntop(AF_INET, &ipv4->sin_addr, text.data(), text.size()) == nullptr) return "";
  return text.data();
}

std::optional<std::string> HostName() {
  std::array<char, 256> name{};
  // Offered one byte less than the zeroed array holds, so the text stays terminated even if a long
  // name is cut without a terminator.
  if (gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  return std::string(name.data());
}

std::vector<std::string> NameAddresses(const std::string& host_name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  if (getaddrinfo(host_name.c_str(), nullptr, &hints, &found) != 0) return {};
  // Owned only after success; the list is freed even when a push_back below throws.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    std::string text = DottedDecimal(entry->ai_addr);
    if (!text.empty()) addresses.push_back(std::move(text));
  }
  return addresses;
}

std::vector<std::string> InterfaceAddresses() {
  ifaddrs* found = nullptr;
  if (getifaddrs(&found) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(found, &freeifaddrs);
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = found; entry != nullptr; entry = entry->ifa_next) {
    // An interface can come without an address, so the null test must precede the family test.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    std::string text = DottedDecimal(entry->ifa_addr);
    if (!text.empty()) addresses.push_back(std::move(text));
  }
  return addresses;
}

}  // namespace

std::optional<std::string> LookUpHostName() {
  const std::optional<std::string> host_name = HostName();
  return host_name ? UsableHostName(*host_name) : std::nullopt;
}

std::optional<std::string> LookUpHostAddress() {
  const std::optional<std::string> host_name = HostName();
  if (!host_name) return std::nullopt;
  const std::vector<std::string> name_addresses = NameAddresses(*host_name);
  if (name_addresses.empty()) return std::nullopt;
  if (!IsLoopbackAddress(name_addresses.front())) return name_addresses.front();
  return ChooseHostAddress(name_addresses, InterfaceAddresses());
}

}  // namespace qftp::platform
