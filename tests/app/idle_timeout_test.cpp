// The IdleTimeout setting over real loopback sessions: a silent session is
// told and closed, its passive port released with it, and so is one that
// sends bytes without end but no whole line; commands and a running transfer
// keep a session open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTimeout = "421 Timeout (2 seconds): closing control connection.\r\n";

FormOptions IdleAfterTwoSeconds() {
  FormOptions options;
  options.idle_timeout = 2s;
  return options;
}

// Reads the timeout reply and sees the server close the connection; returns
// when the reply was read.
Clock::time_point ExpectTimedOut(LoopbackClient& client, const std::string& name) {
  EXPECT_EQ(client.ReadLine(), kTimeout) << name;
  const Clock::time_point told = Clock::now();
  EXPECT_TRUE(client.WaitClosed()) << name;
  return told;
}

// Silence from the greeting, after a login, or after a line begun well into
// the bound and never finished: each session hears the 421 once the bound
// has passed since its last whole line, never before, and is closed; its end
// is logged as any other.
TEST(IdleTimeoutTest, ASilentSessionIsToldAndClosed) {
  FormFixture form(IdleAfterTwoSeconds());
  struct Silent {
    const char* name;
    // Taken before the session's last whole line went out, so before the
    // server's clock started.
    Clock::time_point before_last_line;
    LoopbackClient client;
    Clock::time_point told{};
  };
  std::vector<Silent> sessions;
  sessions.push_back({"after the greeting", Clock::now(), form.Connect()});
  sessions.push_back({"after a login", Clock::now(), form.ConnectLoggedIn()});
  sessions.push_back({"in the middle of a line", Clock::now(), form.ConnectLoggedIn()});
  // Bytes of a line never finished are no command and leave the clock
  // running. Sent 1.4 s after the login, they would put the 421 off to 3.4 s
  // if they restarted it; the latest allowed is halfway, at 2.7 s, which
  // leaves the server 0.7 s of scheduling delay.
  const Clock::time_point logged_in = Clock::now();
  std::this_thread::sleep_until(logged_in + 1400ms);
  const Clock::time_point partial = Clock::now();
  Silent& unfinished = sessions.back();
  unfinished.client.Send("NOO");

  for (Silent& silent : sessions) {
    silent.told = ExpectTimedOut(silent.client, silent.name);
    EXPECT_GE(silent.told - silent.before_last_line, 2s) << silent.name;
  }
  EXPECT_LT(unfinished.told - logged_in, 2s + (partial - logged_in) / 2) << unfinished.name;
  // The disconnect line follows the close.
  WaitUntil([&] { return form.Log().CountContaining(" disonnected") >= sessions.size(); }, 5s);
  EXPECT_EQ(form.Log().CountContaining(" disonnected"), sessions.size());
}

// A client that keeps sending and never finishes a line (or only lines too
// long to be commands) is told and closed as a silent one is, once the bound
// has passed since its login: the bytes neither put the clock off nor keep
// the server from looking at it, however fast they come.
TEST(IdleTimeoutTest, BytesWithoutACommandDoNotHoldTheSession) {
  const std::string piece(64 * 1024, 'x');
  const std::string refused = "500 Max line length exceeded.\r\n";
  struct Sender {
    const char* name;
    std::string piece;
    std::chrono::milliseconds pause;
  };
  const std::vector<Sender> senders = {
      {"64 KiB every 50 ms", piece, 50ms},
      {"as fast as the server takes them", piece, 0ms},
      {"over-long lines as fast as the server takes them", piece + "\r\n", 0ms},
  };
  FormFixture form(IdleAfterTwoSeconds());
  for (const Sender& sender : senders) {
    const Clock::time_point before_login = Clock::now();
    LoopbackClient client = form.ConnectLoggedIn();
    // Generous: the bound and four seconds more.
    client.set_deadline(6s);
    // Only this thread sends; the test's thread only reads.
    std::jthread sending([&](std::stop_token stop) {
      try {
        while (!stop.stop_requested()) {
          client.Send(sender.piece);
          std::this_thread::sleep_for(sender.pause);
        }
      } catch (const std::runtime_error&) {
        // The server closed the connection.
      }
    });
    std::string reply;
    try {
      do {
        reply = client.ReadLine();
      } while (reply == refused && Clock::now() - before_login < 2s + 4s);
    } catch (const std::runtime_error& error) {
      reply = error.what();
    }
    const Clock::time_point told = Clock::now();
    EXPECT_EQ(reply, kTimeout) << sender.name;
    EXPECT_GE(told - before_login, 2s) << sender.name;
    EXPECT_LT(told - before_login, 2s + 4s) << sender.name;
    EXPECT_TRUE(client.WaitClosed()) << sender.name;
    sending.request_stop();
  }
}

// The clock restarts with every command and stands still while a transfer
// runs: a session sending NOOP every half second and an upload whose data
// pauses longer than the bound both outlast it, and are closed only once
// they fall silent.
TEST(IdleTimeoutTest, CommandsAndTransfersKeepASessionOpen) {
  FormFixture form(IdleAfterTwoSeconds());
  LoopbackClient uploader = form.ConnectLoggedIn();
  LoopbackClient data = OpenPassive(uploader);
  ASSERT_EQ(Exchange(uploader, "STOR slow.txt"), kOpening);
  data.Send("first half ");

  LoopbackClient talker = form.ConnectLoggedIn();
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(Exchange(talker, "NOOP"), kNoop) << "NOOP " << i;
  }

  data.Send("second half");
  data.Close();
  EXPECT_EQ(ReadReply(uploader), kClosing);
  EXPECT_EQ(ReadFile(form.Root().Path() + "slow.txt"), "first half second half");

  ExpectTimedOut(talker, "the talker");
  ExpectTimedOut(uploader, "the uploader");
}

// Ten silent sessions hold every port of a ten-port range; their timeouts
// give all ten back, so that a later session gets one.
TEST(IdleTimeoutTest, ClosedSessionsReleaseTheirPassivePorts) {
  const std::uint16_t low = PickFreePortRange(10);
  const std::uint16_t high = low + 9;
  FormOptions options = IdleAfterTwoSeconds();
  options.passive_ports = {low, high};
  FormFixture form(options);

  std::vector<LoopbackClient> holders;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 10; ++i) {
    holders.push_back(form.ConnectLoggedIn());
    ports.push_back(PassivePortOf(Exchange(holders.back(), "PASV")));
  }
  {
    LoopbackClient refused = form.ConnectLoggedIn();
    EXPECT_EQ(Exchange(refused, "PASV"), "500 Can not bind in port range (" + std::to_string(low) +
                                             " - " + std::to_string(high) + ")\r\n");
  }

  for (LoopbackClient& holder : holders) ExpectTimedOut(holder, "a holder");
  // Each listener is closed before its session's 421 is sent.
  for (const std::uint16_t port : ports) {
    EXPECT_THROW(LoopbackClient::Connect(port), std::runtime_error) << port;
  }
  LoopbackClient later = form.ConnectLoggedIn();
  const std::uint16_t port = PassivePortOf(Exchange(later, "PASV"));
  EXPECT_GE(port, low);
  EXPECT_LE(port, high);
}

}  // namespace
}  // namespace qftp::test
