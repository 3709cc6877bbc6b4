/*
 * Opens data connections for tests by sending commands on the control connection and parsing the
 * replies. In the passive case the port in the reply is dialled at once; in the active case the
 * listener must be open before PORT names it. An unexpected reply throws, so a test stops at the
 * command that failed.
 */
#include "support/data_client.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "support/reply_reader.h"

namespace qftp::test {

std::uint16_t PassivePortOf(const std::string& reply) {
  const std::size_t open = reply.find('(');
  const std::size_t close = reply.find(')');
  if (reply.rfind("227 ", 0) != 0 || open == std::string::npos || close == std::string::npos) {
    throw std::runtime_error("not a passive reply: " + reply);
  }
  std::string numbers = reply.substr(open + 1, close - open - 1);
  std::replace(numbers.begin(), numbers.end(), ',', ' ');
  unsigned parts[6] = {};
  if (std::sscanf(numbers.c_str(), "%u %u %u %u %u %u", &parts[0], &parts[1], &parts[2], &parts[3],
                  &parts[4], &parts[5]) != 6) {
    throw std::runtime_error("not a passive reply: " + reply);
  }
  // The port comes as a high and a low byte: 195,80 gives 195 * 256 + 80 = 50000.
  return static_cast<std::uint16_t>(parts[4] * 256 + parts[5]);
}

std::uint16_t ExtendedPassivePortOf(const std::string& reply) {
  const std::size_t bars = reply.find("(|||");
  if (reply.rfind("229 ", 0) != 0 || bars == std::string::npos) {
    throw std::runtime_error("not an extended passive reply: " + reply);
  }
  // Skips the four characters "(|||"; stoul stops at the closing bar, so "(|||50000|)" gives
  // 50000.
  return static_cast<std::uint16_t>(std::stoul(reply.substr(bars + 4)));
}

LoopbackClient OpenPassive(LoopbackClient& control) {
  return LoopbackClient::Connect(PassivePortOf(Exchange(control, "PASV")));
}

LoopbackListener PrepareActive(LoopbackClient& control) {
  LoopbackListener listener = LoopbackListener::Listen();
  const std::uint16_t port = listener.Port();
  const std::string reply = Exchange(
      control, "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256));
  if (reply != "200 PORT Command successful.\r\n") {
    throw std::runtime_error("PORT refused: " + reply);
  }
  return listener;
}

}  // namespace qftp::test
