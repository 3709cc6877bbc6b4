// Password guessing across connections: the throttle's counting with a test
// clock, and the login policy behind the real engine, with short delays, over
// connections from two loopback addresses; the addresses exempt from it.
#include "app/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/form_fixture.h"

namespace qftp {
namespace {

using app::LoginThrottle;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Exchange;
using test::FormFixture;
using test::FormOptions;
using test::LoopbackClient;

constexpr const char* kPassword = "Sesame-42";
constexpr const char* kStartLine =
    "Too many wrong passwords from 127.0.0.1, its logins are delayed now";

// A clock the test moves by hand.
struct TestClock {
  LoginThrottle::Clock::time_point now{seconds(1000)};
  std::function<LoginThrottle::Clock::time_point()> Reader() {
    return [this] { return now; };
  }
};

struct Step {
  seconds advance;     // clock moves first
  bool refuse;         // then a refusal is recorded (or only the delay asked)
  bool starts;         // the refusal starts the delays
  milliseconds delay;  // the delay asked for afterwards
};

// Five refusals within a minute start the delays: 1 s, doubling with each
// refusal up to 30 s, held until a minute passes without a refusal; a
// refusal a minute after the one before starts a new count.
TEST(LoginThrottleTest, DelaysDoubleAfterFiveRefusalsUntilAQuietMinute) {
  TestClock clock;
  LoginThrottle throttle({}, clock.Reader());
  const milliseconds none{0};
  const Step steps[] = {
      {seconds(0), true, false, none},         {seconds(1), true, false, none},
      {seconds(1), true, false, none},         {seconds(1), true, false, none},
      {seconds(1), true, true, seconds(1)},    {seconds(1), true, false, seconds(2)},
      {seconds(2), true, false, seconds(4)},   {seconds(4), true, false, seconds(8)},
      {seconds(8), true, false, seconds(16)},  {seconds(16), true, false, seconds(30)},
      {seconds(30), true, false, seconds(30)}, {seconds(59), false, false, seconds(30)},
      {seconds(1), false, false, none},  // a quiet minute ends it
      {seconds(0), true, false, none},         {seconds(59), true, false, none},
      {seconds(59), true, false, none},        {seconds(59), true, false, none},
      {seconds(59), true, false, none},  // five, but never five within 60 s
      {seconds(60), true, false, none},  // the count starts anew
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    clock.now += step.advance;
    if (step.refuse) {
      EXPECT_EQ(throttle.RecordRefusal("192.0.2.1"), step.starts);
    }
    EXPECT_EQ(throttle.DelayFor("192.0.2.1"), step.delay);
    EXPECT_EQ(throttle.DelayFor("192.0.2.2"), none);
  }
}

// Five refusals within a sliding minute: old ones fall out of the count.
TEST(LoginThrottleTest, CountsOnlyRefusalsOfTheLastMinute) {
  TestClock clock;
  LoginThrottle throttle({}, clock.Reader());
  const int at_seconds[] = {0, 20, 40, 59, 61};
  for (int at : at_seconds) {
    clock.now = LoginThrottle::Clock::time_point(seconds(1000 + at));
    EXPECT_FALSE(throttle.RecordRefusal("192.0.2.1")) << at;
  }
  clock.now += seconds(9);  // 20, 40, 59, 61, 70 lie within one minute
  EXPECT_TRUE(throttle.RecordRefusal("192.0.2.1"));
  EXPECT_EQ(throttle.DelayFor("192.0.2.1"), seconds(1));
}

// The table stays bounded: quiet entries go first, then the one refused
// longest ago, so an active guesser is the last to be forgotten.
TEST(LoginThrottleTest, TableStaysBounded) {
  TestClock clock;
  app::LoginThrottleLimits limits;
  limits.max_addresses = 3;
  LoginThrottle throttle(limits, clock.Reader());
  for (int i = 0; i < 5; ++i) throttle.RecordRefusal("192.0.2.9");  // delayed
  for (int i = 1; i <= 20; ++i) {
    clock.now += seconds(1);
    throttle.RecordRefusal("198.51.100." + std::to_string(i));
    EXPECT_LE(throttle.Size(), 3u);
  }
  // 192.0.2.9 was refused longest ago and went first once the table was full.
  EXPECT_EQ(throttle.DelayFor("192.0.2.9"), milliseconds(0));
  clock.now += seconds(60);
  throttle.RecordRefusal("203.0.113.1");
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

// While an attempt from a delayed address waits, a client from another
// address logs in at once; the waiting attempt ends as soon as the server
// stops.
TEST(LoginThrottleSessionTest, DelayHoldsOnlyThatAddressAndEndsOnStop) {
  app::LoginThrottleLimits limits;
  limits.first_delay = seconds(60);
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
    EXPECT_EQ(fixture.Log().CountContaining("Too many wrong passwords from " + c.source),
              c.delayed ? 1u : 0u);
    LoopbackClient next = connect();
    EXPECT_EQ(Exchange(next, "USER bob"), "331 User name okay, need password.\r\n");
    next.Send(std::string("PASS ") + kPassword + "\r\n");
    if (!c.delayed) {
      EXPECT_EQ(next.ReadLine(), "230 User logged in, proceed.\r\n");
      continue;
    }
    fixture.App().Deactivate();
    // The stop ends the wait: the attempt is refused or never answered,
    // whichever comes first, but never let in.
    const std::string after_stop = next.ReadUntilClosed();
    EXPECT_TRUE(after_stop.empty() || after_stop == "530 Not logged in.\r\n") << after_stop;
  }
}

}  // namespace
}  // namespace qftp
