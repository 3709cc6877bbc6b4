// The client side of data connections, made as FTP clients make them:
// passive (PASV, then connect to the announced port) and active (listen,
// then PORT naming the listener).
#pragma once

#include <cstdint>
#include <string>

#include "support/loopback_client.h"
#include "support/loopback_listener.h"

namespace qftp::test {

// The port of a 227 "Entering Passive Mode (h1,h2,h3,h4,p1,p2)." reply.
std::uint16_t PassivePortOf(const std::string& reply);
// The port of a 229 "... (|||port|)" reply.
std::uint16_t ExtendedPassivePortOf(const std::string& reply);

// Sends PASV and connects to the announced port.
LoopbackClient OpenPassive(LoopbackClient& control);
// Listens, sends PORT naming the listener; the server connects on transfer.
LoopbackListener PrepareActive(LoopbackClient& control);

}  // namespace qftp::test
