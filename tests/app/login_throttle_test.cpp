// Password guessing across connections: the throttle's schedule with a test
// clock, and the login policy behind the real engine over connections from
// two loopback addresses; the addresses exempt from it.
#include "app/login_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/log_prefix.h"
#include "support/form_fixture.h"
#include "support/session_texts.h"

namespace qftp {
namespace {

using app::LoginThrottle;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Exchange;
using test::FormFixture;
using test::FormOptions;
using test::kPassword;
using test::LoopbackClient;
using Turn = LoginThrottle::Turn;

constexpr const char* kStartLine =
    "Too many wrong passwords from 127.0.0.1, its logins are delayed now";
constexpr const char* kGuesser = "192.0.2.1";

// A clock the test moves by hand.
struct TestClock {
  LoginThrottle::Clock::time_point now{seconds(1000)};
  std::function<LoginThrottle::Clock::time_point()> Reader() {
    return [this] { return now; };
  }
};

// What a reservation should get: its wait, whether it has a slot at all
// (without one it waits out the ceiling and is given up), and whether it
// starts the delays.
struct Expected {
  milliseconds wait;
  bool has_slot = true;
  bool starts = false;
};

// The wait of a new attempt from `address`.
milliseconds NewAttemptWait(LoginThrottle& throttle, const std::string& address) {
  Turn turn = throttle.Reserve(address);
  return throttle.Remaining(address, turn);
}

void ExpectTurn(LoginThrottle& throttle, const std::string& address, Turn& turn,
                const Expected& expected) {
  EXPECT_EQ(throttle.Remaining(address, turn), expected.wait);
  EXPECT_EQ(turn.has_slot, expected.has_slot);
  EXPECT_EQ(turn.started_delays, expected.starts);
}

// Attempts arriving together from one address are answered one slot after
// another: five at once, then 1, 3, 7 and 15 s later (the gaps doubling);
// the next slot would lie beyond the 30 s ceiling, so the rest get none and
// wait the ceiling out. Another address has a schedule of its own.
TEST(LoginThrottleTest, ParallelAttemptsTakeSlotsOneAfterAnother) {
  TestClock clock;
  LoginThrottle throttle({}, clock.Reader());
  const milliseconds none{0};
  const Expected expected[] = {
      {none},
      {none},
      {none},
      {none},
      {none},
      {seconds(1), true, true},
      {seconds(3)},
      {seconds(7)},
      {seconds(15)},
      {seconds(30), false},
      {seconds(30), false},
      {seconds(30), false},
  };
  std::vector<Turn> turns;
  for (const Expected& e : expected) {
    SCOPED_TRACE("attempt " + std::to_string(turns.size()));
    turns.push_back(throttle.Reserve(kGuesser));
    ExpectTurn(throttle, kGuesser, turns.back(), e);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NewAttemptWait(throttle, "192.0.2.2"), none);
  Turn other = throttle.Reserve("192.0.2.2");
  ExpectTurn(throttle, "192.0.2.2", other, {seconds(1), true, true});

  // The waits run down with the clock; the ones without a slot end at the
  // ceiling, still without one.
  clock.now += seconds(7);
  EXPECT_EQ(throttle.Remaining(kGuesser, turns[7]), none);
  EXPECT_EQ(throttle.Remaining(kGuesser, turns[8]), seconds(8));
  EXPECT_EQ(throttle.Remaining(kGuesser, turns[9]), seconds(23));
  clock.now += seconds(23);
  EXPECT_EQ(throttle.Remaining(kGuesser, turns[9]), none);
  EXPECT_FALSE(turns[9].has_slot);
}

// Answers to one address within the first minute and the second, however
// many connections guess from it, each trying again as soon as it was
// answered or given up: one connection's budget, shared.
TEST(LoginThrottleTest, ManyConnectionsGetNoMoreAnswersThanOne) {
  for (const int connections : {1, 2, 200}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    TestClock clock;
    const auto start = clock.now;
    LoginThrottle throttle({}, clock.Reader());
    std::vector<Turn> turns;
    for (int i = 0; i < connections; ++i) turns.push_back(throttle.Reserve(kGuesser));
    int first_minute = 0;
    int second_minute = 0;
    int log_lines = 0;
    while (clock.now - start < seconds(120)) {
      for (Turn& turn : turns) {
        if (turn.started_delays) ++log_lines;
        turn.started_delays = false;
        if (throttle.Remaining(kGuesser, turn) > milliseconds(0)) continue;
        if (turn.has_slot) ++(clock.now - start < seconds(60) ? first_minute : second_minute);
        turn = throttle.Reserve(kGuesser);
      }
      const auto next = std::min_element(
          turns.begin(), turns.end(), [](auto& a, auto& b) { return a.answer_at < b.answer_at; });
      clock.now = std::max(clock.now, next->answer_at);
    }
    // 5 at once, then at 1, 3, 7, 15 and 31 s; at 61 and 91 s.
    EXPECT_EQ(first_minute, 10);
    EXPECT_EQ(second_minute, 2);
    EXPECT_EQ(log_lines, 1);
  }
}

// A successful login starts the address afresh; attempts still waiting
// then take slots of the new schedule, as new ones would.
TEST(LoginThrottleTest, SuccessStartsAfreshForWaitingAttemptsToo) {
  TestClock clock;
  LoginThrottle throttle({}, clock.Reader());
  std::vector<Turn> turns;
  for (int i = 0; i < 12; ++i) turns.push_back(throttle.Reserve(kGuesser));
  clock.now += milliseconds(200);
  throttle.RecordSuccess(kGuesser);
  const milliseconds none{0};
  const Expected expected[] = {
      {none}, {none}, {none}, {none}, {none}, {seconds(1), true, true}, {seconds(3)},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("waiting attempt " + std::to_string(i));
    ExpectTurn(throttle, kGuesser, turns[5 + i], expected[i]);
  }
  // A re-placed turn keeps its first deadline: with the next free slot 31 s
  // ahead it gets none, and waits out what is left of its 30 s.
  throttle.RecordSuccess(kGuesser);
  for (int i = 0; i < 10; ++i) throttle.Reserve(kGuesser);
  ExpectTurn(throttle, kGuesser, turns[11], {milliseconds(29800), false});
}

// Once delayed, an address stays so until a whole window passes after its
// last slot; then it has its five undelayed attempts again.
TEST(LoginThrottleTest, QuietWindowStartsAfresh) {
  struct Case {
    milliseconds quiet;
    std::vector<milliseconds> waits;  // of attempts made together after it
  };
  const Case cases[] = {
      {milliseconds(59999), {seconds(0), seconds(8), seconds(24), seconds(30)}},
      {seconds(60), {seconds(0), seconds(0), seconds(0), seconds(0), seconds(0), seconds(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("quiet for " + std::to_string(c.quiet.count()) + " ms");
    TestClock clock;
    LoginThrottle throttle({}, clock.Reader());
    // One connection trying in turn: answers at 0 (five), 1 and 3 s.
    for (int i = 0; i < 7; ++i) {
      Turn turn = throttle.Reserve(kGuesser);
      clock.now = turn.answer_at;
    }
    clock.now += c.quiet;
    for (const milliseconds wait : c.waits) {
      Turn turn = throttle.Reserve(kGuesser);
      EXPECT_EQ(throttle.Remaining(kGuesser, turn), wait);
    }
  }
}

// Five attempts within a sliding minute go undelayed: old ones fall out of
// the count.
TEST(LoginThrottleTest, CountsOnlyAttemptsOfTheLastMinute) {
  TestClock clock;
  LoginThrottle throttle({}, clock.Reader());
  for (const int at : {0, 20, 40, 59, 61}) {
    clock.now = LoginThrottle::Clock::time_point(seconds(1000 + at));
    const Turn turn = throttle.Reserve(kGuesser);
    EXPECT_EQ(turn.answer_at, clock.now) << at;
    EXPECT_FALSE(turn.started_delays) << at;
  }
  clock.now += seconds(9);  // 20, 40, 59, 61 and 70 lie within one minute
  EXPECT_EQ(NewAttemptWait(throttle, kGuesser), milliseconds(0));
  Turn sixth = throttle.Reserve(kGuesser);
  ExpectTurn(throttle, kGuesser, sixth, {seconds(1), true, true});
  EXPECT_EQ(NewAttemptWait(throttle, kGuesser), seconds(3));
}

// The table stays bounded: quiet entries go first, then the one answered
// longest ago, so an active guesser is the last to be forgotten.
TEST(LoginThrottleTest, TableStaysBounded) {
  TestClock clock;
  app::LoginThrottleLimits limits;
  limits.max_addresses = 3;
  LoginThrottle throttle(limits, clock.Reader());
  for (int i = 0; i < 6; ++i) throttle.Reserve("192.0.2.9");  // delayed, last slot at 1 s
  clock.now += seconds(1);
  for (int i = 1; i <= 20; ++i) {
    clock.now += seconds(1);
    throttle.Reserve("198.51.100." + std::to_string(i));
    EXPECT_LE(throttle.Size(), 3u);
  }
  // 192.0.2.9 was answered longest ago and went first once the table was
  // full: it starts afresh.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NewAttemptWait(throttle, "192.0.2.9"), milliseconds(0));
  clock.now += seconds(60);
  throttle.Reserve("203.0.113.1");
  EXPECT_EQ(throttle.Size(), 1u);
}

// Times a hundred times shorter than the program's: a "minute" is 600 ms.
app::LoginThrottleLimits ShortLimits() {
  app::LoginThrottleLimits limits;
  limits.window = milliseconds(600);
  limits.first_delay = milliseconds(10);
  limits.longest_delay = milliseconds(300);
  return limits;
}

// No address exempt: test clients connect from 127.0.0.1, which the
// program's default exempts.
FormOptions WithThrottle(app::LoginThrottleLimits limits) {
  FormOptions options;
  options.password = kPassword;
  options.login_throttle = limits;
  options.throttle_exempt = {};
  return options;
}

std::string TryPassword(LoopbackClient& client, const std::string& password) {
  EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n");
  return Exchange(client, "PASS " + password);
}

// `count` clients of `fixture` from 127.0.0.1 that have sent USER.
std::vector<LoopbackClient> NamedClients(FormFixture& fixture, int count) {
  std::vector<LoopbackClient> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(fixture.Connect());
    EXPECT_EQ(Exchange(clients.back(), "USER bob"), "331 User name okay, need password.\r\n");
  }
  return clients;
}

// A client that reconnects after every refusal gets at most ten answers to
// wrong passwords in its first (scaled) minute: five at once, then one after
// each doubled delay. One log line says the address is being delayed.
TEST(LoginThrottleSessionTest, ReconnectingGuesserGetsAtMostTenAnswersAMinute) {
  const app::LoginThrottleLimits limits = ShortLimits();
  FormFixture fixture(WithThrottle(limits));
  const auto start = std::chrono::steady_clock::now();
  int answers = 0;
  int attempts = 0;
  for (; attempts < 12; ++attempts) {
    LoopbackClient client = fixture.Connect();
    const std::string reply = TryPassword(client, "guess-" + std::to_string(attempts));
    if (std::chrono::steady_clock::now() - start > limits.window) {
      ++attempts;
      break;
    }
    EXPECT_EQ(reply, "530 Not logged in.\r\n");
    ++answers;
  }
  EXPECT_LE(answers, 10);
  EXPECT_GE(answers, 5);
  EXPECT_EQ(fixture.Log().CountContaining(kStartLine), 1u);
  EXPECT_EQ(fixture.Log().CountContaining("Wrong or no password!"),
            static_cast<std::size_t>(attempts));
}

// The reply a client reads next, or "<closed>" when the server closes the
// connection without one.
std::string ReplyOrClose(LoopbackClient& client) {
  client.set_deadline(seconds(20));
  try {
    return client.ReadLine();
  } catch (const std::runtime_error&) {
    return client.WaitClosed() ? "<closed>" : "<no reply>";
  }
}

// Guesses sent together on four connections: with one undelayed attempt
// and a two-second gap (also the ceiling), one is answered at once, one two
// seconds later, and the two without a slot are closed unanswered at the
// ceiling, their passwords never compared.
TEST(LoginThrottleSessionTest, ParallelGuessesAreAnsweredInTurn) {
  app::LoginThrottleLimits limits;
  limits.refusals = 1;
  limits.first_delay = seconds(2);
  limits.longest_delay = seconds(2);
  FormFixture fixture(WithThrottle(limits));
  std::vector<LoopbackClient> clients = NamedClients(fixture, 4);
  for (LoopbackClient& client : clients) client.Send("PASS wrong\r\n");
  std::vector<std::string> replies;
  for (LoopbackClient& client : clients) replies.push_back(ReplyOrClose(client));
  std::sort(replies.begin(), replies.end());
  const std::vector<std::string> expected = {"530 Not logged in.\r\n", "530 Not logged in.\r\n",
                                             "<closed>", "<closed>"};
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(fixture.Log().CountContaining(kStartLine), 1u);
  EXPECT_EQ(fixture.Log().CountContaining("Wrong or no password!"), 2u);
}

// Correct passwords sent together from an address already delayed: the
// first of them, answered after the first gap, starts the address afresh,
// which frees the others waiting for later slots (up to 15 s, or none) too.
TEST(LoginThrottleSessionTest, SuccessFreesWaitingLogins) {
  FormFixture fixture(WithThrottle({}));
  for (int i = 0; i < 5; ++i) {
    LoopbackClient client = fixture.Connect();
    EXPECT_EQ(TryPassword(client, "wrong"), "530 Not logged in.\r\n");
  }
  std::vector<LoopbackClient> clients = NamedClients(fixture, 6);
  for (LoopbackClient& client : clients) client.Send(std::string("PASS ") + kPassword + "\r\n");
  for (LoopbackClient& client : clients) {
    EXPECT_EQ(client.ReadLine(), "230 User logged in, proceed.\r\n");
  }
  EXPECT_EQ(fixture.Log().CountContaining(kStartLine), 1u);
}

// While an attempt from a delayed address waits, a client from another
// address logs in at once; the waiting attempt ends as soon as the server
// stops.
TEST(LoginThrottleSessionTest, DelayHoldsOnlyThatAddressAndEndsOnStop) {
  app::LoginThrottleLimits limits;
  limits.first_delay = seconds(60);
  limits.longest_delay = seconds(60);
  FormFixture fixture(WithThrottle(limits));
  for (int i = 0; i < 5; ++i) {
    LoopbackClient client = fixture.Connect();
    EXPECT_EQ(TryPassword(client, "wrong"), "530 Not logged in.\r\n");
  }
  LoopbackClient waiting = fixture.Connect();
  EXPECT_EQ(Exchange(waiting, "USER bob"), "331 User name okay, need password.\r\n");
  waiting.Send(std::string("PASS ") + kPassword + "\r\n");

  LoopbackClient other = LoopbackClient::ConnectFrom("127.0.0.2", fixture.Port());
  EXPECT_EQ(other.ReadLine(), "220 Quenmore FTP Server ready.\r\n");
  EXPECT_EQ(TryPassword(other, kPassword), "230 User logged in, proceed.\r\n");

  std::future<void> stopped =
      std::async(std::launch::async, [&fixture] { fixture.App().Deactivate(); });
  ASSERT_EQ(stopped.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(waiting.WaitClosed());
}

// After the delay a correct password logs in as usual.
TEST(LoginThrottleSessionTest, CorrectPasswordAfterTheDelayLogsIn) {
  FormFixture fixture(WithThrottle(ShortLimits()));
  for (int i = 0; i < 6; ++i) {
    LoopbackClient client = fixture.Connect();
    EXPECT_EQ(TryPassword(client, "wrong"), "530 Not logged in.\r\n");
  }
  LoopbackClient client = fixture.Connect();
  EXPECT_EQ(TryPassword(client, kPassword), "230 User logged in, proceed.\r\n");
  EXPECT_EQ(Exchange(client, "PWD"), "257 \"/\" is working directory.\r\n");
}

// Exempt peers are neither counted nor delayed. By default that is all of
// 127.0.0.0/8 (every test client); a narrower setting leaves 127.0.0.2 to
// the throttle while 127.0.0.1 stays free, and an empty one holds back
// 127.0.0.1 too. A delay of a minute is far beyond every read's deadline: a
// delayed attempt is still unanswered when the server stops.
TEST(LoginThrottleSessionTest, ExemptAddressesAreNeverDelayed) {
  struct Case {
    std::optional<std::string> exempt;  // nullopt: the program's default
    std::string source;
    bool delayed;
  };
  const Case cases[] = {
      {std::nullopt, "127.0.0.1", false},
      {std::nullopt, "127.0.0.2", false},
      {"127.0.0.1, ::1", "127.0.0.2", true},
      {"127.0.0.1, ::1", "127.0.0.1", false},
      {"", "127.0.0.1", true},
  };
  app::LoginThrottleLimits limits;
  limits.first_delay = seconds(60);
  limits.longest_delay = seconds(60);
  for (const Case& c : cases) {
    SCOPED_TRACE("ThrottleExempt=" + c.exempt.value_or("(default)") + " from " + c.source);
    FormOptions options = WithThrottle(limits);
    std::string problem;
    options.throttle_exempt =
        app::AddressRanges::Parse(c.exempt.value_or(app::kDefaultThrottleExempt), problem).value();
    FormFixture fixture(options);
    const auto connect = [&] {
      LoopbackClient client = LoopbackClient::ConnectFrom(c.source, fixture.Port());
      EXPECT_EQ(client.ReadLine(), "220 Quenmore FTP Server ready.\r\n");
      return client;
    };
    for (int i = 0; i < 5; ++i) {
      LoopbackClient client = connect();
      EXPECT_EQ(TryPassword(client, "wrong"), "530 Not logged in.\r\n");
    }
    LoopbackClient next = connect();
    EXPECT_EQ(Exchange(next, "USER bob"), "331 User name okay, need password.\r\n");
    next.Send(std::string("PASS ") + kPassword + "\r\n");
    if (!c.delayed) {
      EXPECT_EQ(next.ReadLine(), "230 User logged in, proceed.\r\n");
      EXPECT_EQ(fixture.Log().CountContaining("Too many wrong passwords"), 0u);
      continue;
    }
    EXPECT_TRUE(fixture.Log().WaitFor(app::LogPrefix(test::kLogTime, c.source, "bob") +
                                      "Too many wrong passwords from " + c.source +
                                      ", its logins are delayed now"));
    fixture.App().Deactivate();
    // The stop ends the wait: the attempt is refused or never answered,
    // whichever comes first, but never let in.
    const std::string after_stop = next.ReadUntilClosed();
    EXPECT_TRUE(after_stop.empty() || after_stop == "530 Not logged in.\r\n") << after_stop;
  }
}

}  // namespace
}  // namespace qftp
