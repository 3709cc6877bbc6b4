// Login outcomes over real sockets against the program's engine and login
// policy: the replies, what the policy is asked, what the log records, and
// that no password ever reaches the log.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/form_fixture.h"
#include "support/pattern_match.h"
#include "support/session_texts.h"

namespace qftp::test {
namespace {

constexpr const char* kNameOk = "331 User name okay, need password.\r\n";
constexpr const char* kAnonymousNameOk = "331 Anonymous login OK, send e-mail as password.\r\n";
constexpr const char* kNeedAccount = "332 Need account for login.\r\n";
constexpr const char* kLoggedIn = "230 User logged in, proceed.\r\n";
constexpr const char* kAnonymousLoggedIn = "230 Anonymous user logged in, proceed.\r\n";
constexpr const char* kUserFirst = "503 Login with USER first.\r\n";
constexpr const char* kNotAvailable = "421 Service not available, closing control connection.\r\n";
constexpr const char* kAtTop = "257 \"/\" is working directory.\r\n";
constexpr const char* kReady = "220 Service ready for new user.\r\n";
constexpr const char* kRefusalLine = "Wrong or no password!";
constexpr const char* kLoginLine = "Logged in";

constexpr std::string_view kAnyLoopbackConnectedLine = R"(\d\d:\d\d:\d\d 127\.0\.0\.\d+ connected)";
constexpr std::string_view kDisconnectedLine = R"(\d\d:\d\d:\d\d 127\.0\.0\.\d+ disonnected)";

struct Step {
  std::string send;
  std::string reply;
};

struct LoginCase {
  std::string name;
  std::string password;  // configured; empty: none
  std::vector<Step> steps;
  bool closed = false;             // the server closes the connection after the last step
  std::size_t refusals = 0;        // "Wrong or no password!" lines
  std::vector<std::string> asked;  // user names the login policy decided, in order
};

// Test names show the case's name, not its bytes.
void PrintTo(const LoginCase& c, std::ostream* out) {
  *out << c.name;
}

// Every password a case sends (and the configured one) is distinctive, so
// that finding it inside a log line can only mean it was logged.
const LoginCase kCases[] = {
    {"NoPasswordNamedUserAnyPassword",
     "",
     {{"USER bob", kNameOk}, {"PASS pw-anything", kLoggedIn}, {"PWD", kAtTop}, {"QUIT", kGoodbye}},
     true,
     0,
     {"bob"}},
    {"NoPasswordEmptyPasswordAndRelogin",
     "",
     {{"USER bob", kNameOk},
      {"PASS", kLoggedIn},
      // USER logs out until a password is accepted again.
      {"USER carol", kNameOk},
      {"PWD", kNotLoggedIn},
      {"PASS pw-carol", kLoggedIn},
      {"PWD", kAtTop}},
     false,
     0,
     {"bob", "carol"}},
    {"NoPasswordAnonymousNamesInAnyCase",
     "",
     {{"USER Anonymous", kAnonymousNameOk},
      {"PASS me@example.org", kAnonymousLoggedIn},
      {"PWD", kAtTop},
      {"USER fTp", kAnonymousNameOk},
      {"PASS pw-ftp-user", kAnonymousLoggedIn},
      {"USER GUEST", kAnonymousNameOk},
      {"PASS pw-guest-user", kAnonymousLoggedIn},
      {"PWD", kAtTop}},
     false,
     0,
     {}},
    {"NoPasswordTrailingBlankMakesANamedUser",
     "",
     {{"USER anonymous ", kNameOk}, {"PASS", kLoggedIn}, {"PWD", kAtTop}},
     false,
     0,
     {"anonymous "}},
    {"NoPasswordEmptyUserName",
     "",
     {{"USER", kNeedAccount}, {"PASS", kLoggedIn}, {"PWD", kAtTop}},
     false,
     0,
     {""}},
    {"PassBeforeUser",
     "",
     {{"PASS pw-too-early", kUserFirst}, {"USER bob", kNameOk}, {"PASS pw-in-time", kLoggedIn}},
     false,
     0,
     {"bob"}},
    // The only case that waits the 3 seconds after a refused anonymous password.
    {"NoPasswordRefusedAnonymousPasswordNeedsUserAgain",
     "",
     {{"USER anonymous", kAnonymousNameOk},
      {"PASS", kNotLoggedIn},
      {"PASS pw-after-refusal", kUserFirst}},
     false,
     0,
     {}},
    {"ReinBeforeAndAfterLogin",
     "",
     {{"REIN", kNotLoggedIn},
      {"USER bob", kNameOk},
      {"PASS pw-bob", kLoggedIn},
      {"REIN", kReady},
      {"PWD", kNotLoggedIn},
      {"PASS pw-after-rein", kUserFirst}},
     false,
     0,
     {"bob"}},
    {"QuitBeforeLogin", "", {{"QUIT", kGoodbye}}, true, 0, {}},
    {"PasswordRight",
     kPassword,
     {{"USER bob", kNameOk},
      {std::string("PASS ") + kPassword, kLoggedIn},
      {"PWD", kAtTop},
      {"QUIT", kGoodbye}},
     true,
     0,
     {"bob"}},
    {"PasswordMakesAnonymousNamesOrdinary",
     kPassword,
     {{"USER anonymous", kNameOk},
      {"PASS me@example.org", kNotLoggedIn},
      {std::string("PASS ") + kPassword, kLoggedIn},
      {"PWD", kAtTop},
      {"USER ftp", kNameOk},
      {std::string("PASS ") + kPassword, kLoggedIn}},
     false,
     1,
     {"anonymous", "anonymous", "ftp"}},
    {"PasswordOtherCaseAndEmptyRefused",
     kPassword,
     {{"USER bob", kNameOk},
      {"PASS sesame-42", kNotLoggedIn},
      {"PASS", kNotLoggedIn},
      {std::string("PASS ") + kPassword, kLoggedIn}},
     false,
     2,
     {"bob", "bob", "bob"}},
    {"PasswordEmptyUserNameKeepsThePreviousName",
     kPassword,
     {{"USER bob", kNameOk}, {"USER", kNeedAccount}, {std::string("PASS ") + kPassword, kLoggedIn}},
     false,
     0,
     {"bob"}},
    {"PasswordLockOutAtTheThirdRefusal",
     kPassword,
     {{"USER bob", kNameOk},
      {"PASS pw-wrong-1", kNotLoggedIn},
      {"PASS pw-wrong-2", kNotLoggedIn},
      {"PASS pw-wrong-3", kNotAvailable}},
     true,
     3,
     {"bob", "bob", "bob"}},
    {"PasswordLockOutCountsAcrossUserNames",
     kPassword,
     {{"USER bob", kNameOk},
      {"PASS pw-wrong-1", kNotLoggedIn},
      {"USER carol", kNameOk},
      {"PASS pw-wrong-2", kNotLoggedIn},
      {"USER dave", kNameOk},
      {"PASS pw-wrong-3", kNotAvailable}},
     true,
     3,
     {"bob", "carol", "dave"}},
    {"PasswordAcceptedResetsTheCount",
     kPassword,
     {{"USER bob", kNameOk},
      {"PASS pw-wrong-1", kNotLoggedIn},
      {"PASS pw-wrong-2", kNotLoggedIn},
      {std::string("PASS ") + kPassword, kLoggedIn},
      {"PASS pw-wrong-3", kNotLoggedIn},
      {"PASS pw-wrong-4", kNotLoggedIn},
      {"PASS pw-wrong-5", kNotAvailable}},
     true,
     5,
     {"bob", "bob", "bob", "bob", "bob", "bob"}},
};

// The user names the login policy was asked about, recorded around the
// program's own handler.
class AskedNames {
 public:
  FormOptions Wrap(FormOptions options) {
    options.configure = [this](app::DropBoxServer& form) {
      auto decide = form.engine.OnUserLogin;
      form.engine.OnUserLogin = [this, decide](TFTPServerContext& session, const std::string& user,
                                               const std::string& password, bool& accepted) {
        {
          std::lock_guard lock(mutex_);
          names_.push_back(user);
        }
        decide(session, user, password, accepted);
      };
    };
    return options;
  }
  std::vector<std::string> Names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

// Every password sent with PASS, and the configured one.
std::vector<std::string> PasswordsOf(const LoginCase& c) {
  std::vector<std::string> passwords;
  if (!c.password.empty()) passwords.push_back(c.password);
  for (const Step& step : c.steps) {
    if (step.send.rfind("PASS ", 0) == 0 && step.send.size() > 5) {
      passwords.push_back(step.send.substr(5));
    }
  }
  return passwords;
}

std::size_t CountMatching(const std::vector<std::string>& lines, std::string_view pattern) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += MatchesPattern(line, pattern) ? 1 : 0;
  return count;
}

// These cases are about each connection's own rules; the delays for an
// address refused often across connections (tested on their own) would
// otherwise join in, since every session here comes from 127.0.0.1.
app::LoginThrottleLimits OnlyPerConnectionLimits() {
  app::LoginThrottleLimits limits;
  limits.refusals = 1000;
  return limits;
}

class LoginTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginTest, RepliesPolicyAndLog) {
  const LoginCase& c = GetParam();
  AskedNames asked;
  FormOptions options;
  options.password = c.password;
  options.login_throttle = OnlyPerConnectionLimits();
  FormFixture fixture(asked.Wrap(options));
  {
    LoopbackClient client = fixture.Connect();
    for (const Step& step : c.steps) {
      ASSERT_EQ(Exchange(client, step.send), step.reply) << "after " << step.send;
    }
    if (c.closed) {
      EXPECT_TRUE(client.WaitClosed());
    } else {
      // Still served.
      EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
    }
  }
  // Every session has ended and logged its disconnect line.
  fixture.App().Deactivate();

  EXPECT_EQ(asked.Names(), c.asked);
  const std::vector<std::string> logged = fixture.Log().Logged();
  // One line per accepted login, the anonymous ones too, with the name.
  std::vector<std::string> between;
  std::string user;
  for (const Step& step : c.steps) {
    // An empty USER keeps the name given before.
    if (step.send.starts_with("USER ")) user = step.send.substr(5);
    if (step.reply == kLoggedIn || step.reply == kAnonymousLoggedIn) {
      between.push_back(test::LoggedBy(user, kLoginLine));
    }
  }
  ASSERT_EQ(logged.size(), 2 + c.refusals + between.size()) << ::testing::PrintToString(logged);
  EXPECT_TRUE(MatchesPattern(logged.front(), kAnyLoopbackConnectedLine)) << logged.front();
  EXPECT_TRUE(MatchesPattern(logged.back(), kDisconnectedLine)) << logged.back();
  std::vector<std::string> logins;
  std::size_t refusals = 0;
  for (std::size_t i = 1; i + 1 < logged.size(); ++i) {
    if (logged[i].ends_with(kRefusalLine)) {
      ++refusals;
    } else {
      logins.push_back(logged[i]);
    }
  }
  EXPECT_EQ(refusals, c.refusals);
  EXPECT_EQ(logins, between);
  for (const std::string& password : PasswordsOf(c)) {
    EXPECT_EQ(fixture.Log().CountContaining(password), 0u) << password;
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LoginTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Many sessions log in at the same moment, a third of them with a wrong
// password: each gets its own exact replies, and the log has one connect and
// one disconnect line per session and one refusal line per wrong password.
TEST(LoginConcurrencyTest, TwoHundredSessionsLogInAtOnce) {
  constexpr int kSessions = 200;
  FormOptions options;
  options.password = kPassword;
  options.login_throttle = OnlyPerConnectionLimits();
  FormFixture fixture(options);

  // From eight addresses: two hundred sessions at once from one would be a
  // flood, whose connection lines the log sums up.
  std::vector<LoopbackClient> clients;
  clients.reserve(kSessions);
  for (int i = 0; i < kSessions; ++i) {
    clients.push_back(
        LoopbackClient::ConnectFrom("127.0.0." + std::to_string(10 + i % 8), fixture.Port()));
    ASSERT_EQ(clients.back().ReadLine(), "220 Quenmore FTP Server ready.\r\n");
  }

  auto wrong = [](int i) { return i % 3 == 0; };
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::latch start(kSessions);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      const std::string user = "user" + std::to_string(i);
      const std::string password = wrong(i) ? "pw-wrong-" + std::to_string(i) : kPassword;
      const std::vector<Step> steps = {{"USER " + user, kNameOk},
                                       {"PASS " + password, wrong(i) ? kNotLoggedIn : kLoggedIn},
                                       {"QUIT", kGoodbye}};
      start.arrive_and_wait();
      std::string failure;
      try {
        for (const Step& step : steps) {
          const std::string reply = Exchange(clients[i], step.send);
          if (reply != step.reply) {
            failure = user + ": " + step.send + " -> " + reply;
            break;
          }
        }
        if (failure.empty() && !clients[i].WaitClosed()) failure = user + ": not closed";
      } catch (const std::exception& error) {
        failure = user + ": " + error.what();
      }
      if (!failure.empty()) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(failure);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);

  fixture.App().Deactivate();
  const std::vector<std::string> logged = fixture.Log().Logged();
  std::size_t wrong_count = 0;
  for (int i = 0; i < kSessions; ++i) wrong_count += wrong(i) ? 1 : 0;
  EXPECT_EQ(CountMatching(logged, kAnyLoopbackConnectedLine), static_cast<std::size_t>(kSessions));
  EXPECT_EQ(CountMatching(logged, kDisconnectedLine), static_cast<std::size_t>(kSessions));
  EXPECT_EQ(fixture.Log().CountContaining(kRefusalLine), wrong_count);
  EXPECT_EQ(fixture.Log().CountContaining(kLoginLine),
            static_cast<std::size_t>(kSessions) - wrong_count);
  EXPECT_EQ(logged.size(), 3 * kSessions);
  EXPECT_EQ(fixture.Log().CountContaining(kPassword), 0u);
  EXPECT_EQ(fixture.Log().CountContaining("pw-wrong"), 0u);
}

}  // namespace
}  // namespace qftp::test
