// Password guessing on many connections at once against the real program
// with its own throttle settings: the address gets no more answers than one
// connection would, an exempt address is not held back meanwhile, and the
// waiting attempts do not keep the program from stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/served_program.h"
#include "support/session_texts.h"

namespace qftp::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kRefused = "530 Not logged in.\r\n";
// The engine's answer to a connection's third refused password.
constexpr const char* kRefusedAndClosed =
    "421 Service not available, closing control connection.\r\n";
constexpr int kConnections = 200;
// How long the guessers are watched. The program's schedule answers five
// attempts at once, then slots 1, 3, 7, 15, 31 s after them: 8 answers
// within 8 s, 9 within 20 s, 10 within a minute, for one connection as for
// two hundred. No slot is handed out before its time, so the count within
// 8 s from the first attempt is bounded whatever the machine's load.
constexpr seconds kWatched{8};
constexpr int kAnswersWithinWatch = 8;
constexpr int kUndelayed = 5;

// What the guessers were told.
struct Tally {
  std::mutex mutex;
  int answers = 0;                  // to wrong passwords, before the watch ended
  std::vector<std::string> others;  // any other reply, greeting included
  void Add(const std::string& reply) {
    const std::lock_guard lock(mutex);
    if (reply == kRefused || reply == kRefusedAndClosed) {
      ++answers;
    } else {
      others.push_back(reply);
    }
  }
};

// Sends USER and a wrong password over and over on one connection from
// 127.0.0.1, and on a new one when the program closes it, until `until`.
void Guess(std::uint16_t port, int number, Clock::time_point until, Tally& tally) {
  const auto left = [&] {
    return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(until - Clock::now()));
  };
  for (int attempt = 0; Clock::now() < until;) {
    try {
      LoopbackClient client = LoopbackClient::Connect(port, "127.0.0.1", left());
      client.set_deadline(left());
      if (const std::string greeting = client.ReadLine();
          greeting != "220 Quenmore FTP Server ready.\r\n") {
        return tally.Add(greeting);
      }
      for (;;) {
        client.Send("USER bob\r\nPASS guess-" + std::to_string(number) + "-" +
                    std::to_string(attempt++) + "\r\n");
        client.set_deadline(left());
        if (const std::string named = client.ReadLine();
            named != "331 User name okay, need password.\r\n") {
          return tally.Add(named);
        }
        client.set_deadline(left());
        const std::string reply = client.ReadLine();
        if (Clock::now() > until) return;
        tally.Add(reply);
        if (reply != kRefused) break;
      }
    } catch (const std::runtime_error&) {
      // The watch ended during a read, or the program closed the
      // connection: a new one while there is time.
    }
  }
}

TEST(LoginThrottleProgramTest, TwoHundredConnectionsShareOneAddressBudget) {
  SKIP_WITHOUT_PROGRAM();
  // 127.0.0.1 is throttled, 127.0.0.2 exempt; no cap on sessions per
  // address, so that all two hundred are served.
  ServedProgram served(ProgramPath(), std::string("Password=") + kPassword +
                                          "\nThrottleExempt=127.0.0.2\nMaxSessionsPerAddress=0\n");
  // Waits until the program listens.
  {
    LoopbackClient ready = ConnectWhenListening(served.port());
    ready.Close();
  }

  Tally tally;
  std::latch start(kConnections + 1);
  std::atomic<Clock::time_point> until{};
  std::vector<std::thread> guessers;
  for (int i = 0; i < kConnections; ++i) {
    guessers.emplace_back([&, i] {
      start.arrive_and_wait();
      Guess(served.port(), i, until.load(), tally);
    });
  }
  until = Clock::now() + kWatched;
  start.arrive_and_wait();
  for (std::thread& guesser : guessers) guesser.join();

  EXPECT_LE(tally.answers, kAnswersWithinWatch);
  EXPECT_GE(tally.answers, kUndelayed);
  EXPECT_TRUE(tally.others.empty()) << ::testing::PrintToString(tally.others);
  const std::string start_line =
      "Too many wrong passwords from 127.0.0.1, its logins are delayed now";
  EXPECT_TRUE(served.WaitForEvent("bob", start_line));
  EXPECT_EQ(served.CountContaining(start_line), 1);

  // Meanwhile an exempt address is neither counted nor held back: twenty
  // wrong passwords sent together are all answered (were it throttled, most
  // would wait beyond every read's deadline), and the right one logs in.
  std::vector<LoopbackClient> exempt;
  for (int i = 0; i < 20; ++i) {
    exempt.push_back(LoopbackClient::ConnectFrom("127.0.0.2", served.port()));
    EXPECT_EQ(exempt.back().ReadLine(), "220 Quenmore FTP Server ready.\r\n");
  }
  for (LoopbackClient& client : exempt) client.Send("USER bob\r\nPASS wrong\r\n");
  for (LoopbackClient& client : exempt) {
    EXPECT_EQ(client.ReadLine(), "331 User name okay, need password.\r\n");
    EXPECT_EQ(client.ReadLine(), kRefused);
  }
  LoopbackClient member = LoopbackClient::ConnectFrom("127.0.0.2", served.port());
  EXPECT_EQ(member.ReadLine(), "220 Quenmore FTP Server ready.\r\n");
  member.Send(std::string("USER bob\r\nPASS ") + kPassword + "\r\n");
  EXPECT_EQ(member.ReadLine(), "331 User name okay, need password.\r\n");
  EXPECT_EQ(member.ReadLine(), "230 User logged in, proceed.\r\n");

  // Sessions of 127.0.0.1 still wait for slots (or for the ceiling); the
  // stop ends their waits at once and the program ends cleanly.
  EXPECT_TRUE(served.Stop());
}

}  // namespace
}  // namespace qftp::test
