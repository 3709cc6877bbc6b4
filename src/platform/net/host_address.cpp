/*
 * Pure string decisions behind the host look-ups: no system call is made here, so each result
 * depends on the arguments alone.
 */
#include "platform/net/host_address.h"

namespace qftp::platform {

bool IsLoopbackAddress(const std::string& address) {
  return address.starts_with("127.");
}

std::optional<std::string> ChooseHostAddress(const std::vector<std::string>& name_addresses,
                                             const std::vector<std::string>& interface_addresses) {
  if (name_addresses.empty()) return std::nullopt;
  // A loopback first entry sends the choice to the interfaces, even when a later name address is
  // not loopback.
  if (!IsLoopbackAddress(name_addresses.front())) return name_addresses.front();
  for (const std::string& address : interface_addresses) {
    if (!IsLoopbackAddress(address)) return address;
  }
  return std::nullopt;
}

std::optional<std::string> UsableHostName(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') {
    return std::nullopt;
  }
  for (const char c : name) {
    // Plain range tests instead of isalnum, so the locale plays no part and negative chars are
    // refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  return name;
}

}  // namespace qftp::platform
