/*
 * Looks up the host name and IPv4 address through Windows Sockets and the IP Helper library. Both
 * public look-ups keep a WinsockSession alive around their calls, since gethostname fails until
 * WSAStartup has succeeded. The address path takes the host name's first address and lists the
 * interfaces only when that one is loopback. LookUpHostAddress passes on the address and drops the
 * error text, so its callers see nullopt for every failure.
 */
#include <winsock2.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <array>
#include <vector>

#include "platform/net/host_address.h"

namespace qftp::platform {
namespace {

// Windows Sockets started for the look-up and shut down with it.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }
  ~WinsockSession() {
    // Each successful WSAStartup needs one WSACleanup; a cleanup after a failed start could end a
    // use of Winsock elsewhere in the process.
    if (started_) ::WSACleanup();
  }
  // A copy would run WSACleanup twice for one start.
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// The outcome of a look-up; the error text is kept for a debugger only, as
// nothing shows it.
struct LookUp {
  std::optional<std::string> address;
  std::string error;
};

std::string HostNameErrorText(int error) {
  switch (error) {
    case WSAEINPROGRESS:
      return "WSAEInProgress";
    case WSAENETDOWN:
      return "WSAENetDown";
    case WSANOTINITIALISED:
      return "WSANotInitialised";
    default:
      return "";
  }
}

// Each byte of the address in decimal, separated by ".".
std::string DottedDecimal(const char* bytes, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    if (i > 0) text += '.';
    // Through unsigned char, as plain char may be signed: byte 0xC0 gives 192, not -64.
    text += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

std::vector<std::string> InterfaceAddresses() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  // Starts as an overflow so that the loop is entered.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the calls; a few tries are plenty.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // On overflow the call stores the size it needs in size, and the next round grows the buffer
    // to that.
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  std::vector<std::string> addresses;
  if (result != NO_ERROR) return addresses;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
      // sin_addr is in network byte order, so its four bytes already stand in the order they are
      // written.
      addresses.push_back(DottedDecimal(reinterpret_cast<const char*>(&ipv4->sin_addr), 4));
    }
  }
  return addresses;
}

LookUp LookUpWithWinsock() {
  const WinsockSession winsock;
  if (!winsock.started()) return LookUp{std::nullopt, "Winsock is not responding.\""};
  std::array<char, 101> name{};
  if (::gethostname(name.data(), static_cast<int>(name.size())) != 0) {
    // The error code is read before the destructor of winsock runs WSACleanup, which could replace
    // it.
    return LookUp{std::nullopt, HostNameErrorText(::WSAGetLastError())};
  }
  const hostent* entry = ::gethostbyname(name.data());
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return LookUp{};
  }
  // The hostent belongs to Winsock and later calls may overwrite it, so the address is copied out
  // at once.
  const std::string first = DottedDecimal(entry->h_addr_list[0], entry->h_length);
  if (!IsLoopbackAddress(first)) return LookUp{first, ""};
  return LookUp{ChooseHostAddress({first}, InterfaceAddresses()), ""};
}

}  // namespace

std::optional<std::string> LookUpHostName() {
  const WinsockSession winsock;
  if (!winsock.started()) return std::nullopt;
  std::array<char, 256> name{};
  if (::gethostname(name.data(), static_cast<int>(name.size()) - 1) != 0) return std::nullopt;
  return UsableHostName(name.data());
}

std::optional<std::string> LookUpHostAddress() {
  return LookUpWithWinsock().address;
}

}  // namespace qftp::platform
