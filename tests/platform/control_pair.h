// A session's control connection without a server: a loopback TCP pair whose
// server end is a SocketConnection on its own stop signal, and whose client
// end the test drives.
#pragma once

#include <memory>

#include "platform/net/socket_connection.h"
#include "platform/stop_signal.h"
#include "support/loopback_client.h"

namespace qftp::test {

struct ControlPair {
  // Throws std::runtime_error when the loopback pair cannot be made.
  static ControlPair Make();

  std::shared_ptr<platform::StopSignal> stop;
  std::unique_ptr<platform::SocketConnection> server;
  LoopbackClient client;
};

}  // namespace qftp::test
