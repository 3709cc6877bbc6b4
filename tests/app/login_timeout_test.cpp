// The LoginTimeout setting against the real program: a session that has not
// logged in by the bound, counted from its connection, is told and closed,
// whatever it sent meanwhile; a session that logged in is not.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/served_program.h"
#include "support/session_texts.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTimedOut = "421 No login within 3 seconds: closing control connection.\r\n";
// The bound is 3 s: never told before it (less a little for the clocks),
// and told well before the idle bound even in the sanitizer builds.
constexpr auto kNotBefore = 2900ms;
constexpr auto kWithin = 4500ms;

struct Session {
  std::string name;
  // Taken before the connect, so before the server's clock started.
  Clock::time_point connecting;
  LoopbackClient client;
};

// Reads the 421, sees the connection closed, and checks when the reply came.
void ExpectToldAndClosed(Session& session) {
  EXPECT_EQ(session.client.ReadLine(), kTimedOut) << session.name;
  const Clock::duration after = Clock::now() - session.connecting;
  EXPECT_TRUE(session.client.WaitClosed()) << session.name;
  EXPECT_GE(after, kNotBefore) << session.name;
  EXPECT_LE(after, kWithin) << session.name;
}

// Fifty silent connections, each from an address of its own, and one that
// sends commands (a USER among them) but never a password are all closed at
// the bound; the session that logged in first is still served after it.
// Every closing is logged as the end of its connection.
TEST(LoginTimeoutTest, SessionsNotLoggedInAreClosedAtTheBound) {
  SKIP_WITHOUT_PROGRAM();
  ServedProgram served(ProgramPath(), "LoginTimeout=3\n");
  // First, so that its own bound has long passed when the others are told.
  LoopbackClient logged_in = served.Login();

  std::vector<Session> silent;
  for (int i = 0; i < 50; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i);
    const Clock::time_point connecting = Clock::now();
    silent.push_back({source, connecting, LoopbackClient::ConnectFrom(source, served.port())});
  }
  Session talker{"the talker", Clock::now(), LoopbackClient::Connect(served.port())};
  ASSERT_EQ(talker.client.ReadLine(), kGreeting);
  // The last command goes out 2 s in: a bound counted from any command
  // would close the session after kWithin.
  const struct {
    const char* line;
    const char* reply;
  } commands[] = {
      {"NOOP", kNoop},
      {"SYST", "530 Not logged in.\r\n"},
      {"USER bob", "331 User name okay, need password.\r\n"},
      {"NOOP", kNoop},
  };
  Clock::time_point next = talker.connecting;
  for (const auto& command : commands) {
    next += 500ms;
    std::this_thread::sleep_until(next);
    talker.client.Send(std::string(command.line) + "\r\n");
    ASSERT_EQ(talker.client.ReadLine(), command.reply) << command.line;
  }

  for (Session& session : silent) {
    EXPECT_EQ(session.client.ReadLine(), kGreeting) << session.name;
    ExpectToldAndClosed(session);
  }
  ExpectToldAndClosed(talker);

  logged_in.Send("NOOP\r\n");
  EXPECT_EQ(logged_in.ReadLine(), kNoop);

  const auto disconnected = [&] {
    // Takes what the program printed meanwhile into the transcript.
    served.program().ReadLine(ProgramProcess::Stream::kOut, 10ms);
    return served.CountContaining(" disonnected") == 51;
  };
  EXPECT_TRUE(WaitUntil(disconnected)) << served.CountContaining(" disonnected");
}

}  // namespace
}  // namespace qftp::test
