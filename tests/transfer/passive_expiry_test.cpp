// The bound on an unused passive listener (PassiveIdleTimeout, shortened to
// one second here): past it the port is released and the session's next
// transfer command is refused; a transfer that took the listener in time is
// not cut short by it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/data_client.h"
#include "support/reply_reader.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;

void ShortListeners(TFTPServer& server) {
  server.PassiveIdleTimeout = 1s;
}

// Whether connecting to `port` is refused within a few seconds.
bool RefusedSoon(std::uint16_t port) {
  return WaitUntil(
      [port] {
        try {
          LoopbackClient::Connect(port);
          return false;
        } catch (const std::runtime_error&) {
          return true;
        }
      },
      5s, 50ms);
}

struct ExpiryCase {
  const char* command;
  std::function<std::uint16_t(const std::string&)> port_of;
};

TEST(PassiveExpiryTest, AnUnusedListenerIsClosedAndTransfersAreRefused) {
  const ExpiryCase cases[] = {{"PASV", PassivePortOf}, {"EPSV", ExtendedPassivePortOf}};
  TransferServer server(ShortListeners);
  server.PutFile("/f.bin", kServed);
  for (const ExpiryCase& c : cases) {
    SCOPED_TRACE(c.command);
    LoopbackClient client = server.Login();
    const std::uint16_t port = c.port_of(Exchange(client, c.command));
    EXPECT_TRUE(RefusedSoon(port));
    // The session itself goes on; only its prepared channel is gone.
    EXPECT_EQ(Exchange(client, "NOOP"), kNoop);
    EXPECT_EQ(Exchange(client, "RETR f.bin"), kCantOpen);
    EXPECT_EQ(Exchange(client, "STOR up.bin"), kCantOpen);
    EXPECT_EQ(server.StoredPaths(), std::vector<std::string>{});
  }
}

// The bound covers the time until a transfer command takes the listener;
// the wait for the client's connection has a bound of its own.
TEST(PassiveExpiryTest, ATransferThatTookTheListenerOutlastsTheBound) {
  TransferServer server(ShortListeners);
  server.PutFile("/f.bin", kServed);
  LoopbackClient client = server.Login();
  const std::uint16_t port = PassivePortOf(Exchange(client, "PASV"));
  EXPECT_EQ(Exchange(client, "RETR f.bin"), kOpening);
  std::this_thread::sleep_for(1500ms);
  LoopbackClient data = LoopbackClient::Connect(port);
  EXPECT_EQ(data.ReadUntilClosed(), kServed);
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(Exchange(client, "NOOP"), kNoop);
}

}  // namespace
}  // namespace qftp::test
