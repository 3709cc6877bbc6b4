// The program's FTP engine on its control connection, over loopback sockets,
// byte for byte: greeting, unknown lines, line ends, Telnet sequences (whole
// and split into one-byte segments), over-long lines, vanishing clients,
// many clients at once, and stopping while clients are connected.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "support/form_fixture.h"
#include "support/session_texts.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;

constexpr char kConnected[] = " connected";
constexpr char kDisconnected[] = " disonnected";

// Telnet bytes.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, EL = 248, EC = 247,
              AYT = 246, AO = 245, IP = 244, DM = 242, NOP = 241, SE = 240;

// Single bytes given by value (NUL, Telnet commands, bytes above 127).
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Waits (bounded) until `part` has been logged `times` times.
bool WaitForLogged(const RecordingLog& log, const std::string& part, std::size_t times) {
  return WaitUntil([&] { return log.CountContaining(part) >= times; });
}

// A log line of the connection log: the time, the peer and the event.
bool IsConnectionLine(const std::string& line, const std::string& event) {
  const std::string rest = " 127.0.0.1" + event;
  if (line.size() != 8 + rest.size() || line.substr(8) != rest) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (i % 3 == 2 ? line[i] != ':' : !digit) return false;
  }
  return true;
}

TEST(FtpSessionTest, GreetsAfterLoggingTheConnection) {
  FormFixture form;
  LoopbackClient client = LoopbackClient::Connect(form.Port());
  EXPECT_EQ(client.ReadLine(), kGreeting);
  // The connect event runs before the greeting is written.
  const std::vector<std::string> logged = form.Log().Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(IsConnectionLine(logged[0], kConnected)) << logged[0];

  EXPECT_EQ(Exchange(client, "QUIT"), "221 Goodbye.\r\n");
  EXPECT_EQ(client.ReadUntilClosed(), "");
  ASSERT_TRUE(WaitForLogged(form.Log(), kDisconnected, 1));
  EXPECT_TRUE(IsConnectionLine(form.Log().Logged().back(), kDisconnected));
}

// --- What a line (or a stream of them) brings back ---------------------------

struct LineCase {
  const char* name;
  std::string sent;
  std::string answer;  // Every byte sent back, Telnet answers included.
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

const LineCase kLineCases[] = {
    // The first word is upper-cased only when a blank or tab follows it.
    {"UnknownWithParam", "xyz abc\r\n", Unknown("XYZ abc")},
    {"UnknownAlone", "xyz\r\n", Unknown("xyz")},
    {"UnknownTab", "XyZ\tq\r\n", Unknown("XYZ\tq")},
    {"UnknownLeadingBlank", " xyz\r\n", Unknown(" xyz")},
    {"UnknownLongerWord", "noopx y\r\n", Unknown("NOOPX y")},
    {"UnknownAfterTab", "noop\tx\r\n", Unknown("NOOP\tx")},
    {"LowerCase", "noop\r\n", kNoop},
    {"LowerCaseWithParam", "noop x\r\n", kNoop},
    {"TrailingBlank", "NOOP \r\n", kNoop},
    // Empty lines are ignored: nothing at all is sent for them.
    {"EmptyLines", "\r\n\n" + B({13, 0}) + "NOOP\r\n", kNoop},
    {"LfOnly", "NOOP\nxyz\n", kNoop + Unknown("xyz")},
    {"CrNul", "NOOP" + B({13, 0}) + "xyz" + B({13, 0}), kNoop + Unknown("xyz")},
    // A CR that does not end the line stays in it (and splits the reply text).
    {"LoneCr", "ab\rcd\r\n", "500-'ab\r\n500 cd': command not understood.\r\n"},
    {"HighBytes", "a" + B({128, 200, 254}) + " b\r\n", Unknown("A" + B({128, 200, 254}) + " b")},
    // A NUL ends a reply text: the echo of the line stops there.
    {"NulInLine", "x" + B({0}) + "y z\r\n", "500 'X\r\n"},
    {"IacIac", "x" + B({IAC, IAC}) + "y\r\n", Unknown("x" + B({255}) + "y")},
    {"WillRefused", "NO" + B({IAC, WILL, 1}) + "OP\r\n", B({IAC, DONT, 1}) + kNoop},
    {"DoRefused", "NO" + B({IAC, DO, 31}) + "OP\r\n", B({IAC, WONT, 31}) + kNoop},
    {"WontDontIgnored", "N" + B({IAC, WONT, 1}) + "OO" + B({IAC, DONT, 3}) + "P\r\n", kNoop},
    {"InterruptDiscardsLine", "xyz" + B({IAC, IP, IAC, DM}) + "NOOP\r\n", kNoop},
    // Up to the data mark everything is skipped, line ends too.
    {"InterruptSkipsToDataMark", "xyz" + B({IAC, IP}) + "junk\r\n" + B({IAC, DM}) + "NOOP\r\n",
     kNoop},
    {"AbortOutput", "NO" + B({IAC, AO}) + "OP\r\n", B({IAC, IP, IAC, DM}) + kNoop},
    {"EraseCharacter", "NOOPX" + B({IAC, EC}) + "\r\n", kNoop},
    {"EraseLine", "junk" + B({IAC, EL}) + "NOOP\r\n", kNoop},
    {"Subnegotiation", "NO" + B({IAC, SB, 24}) + "x\r\n" + B({IAC, SE}) + "OP\r\n", kNoop},
    {"OtherCommandsIgnored", "NO" + B({IAC, NOP}) + "OP" + B({IAC, AYT}) + "\r\n", kNoop},
    {"CrBeforeIac", "ab\r" + B({IAC, NOP}) + "c\r\n",
     "500-'ab\r\n500 c': command not understood.\r\n"},
};

class LineTest : public ::testing::TestWithParam<std::tuple<LineCase, bool>> {};

TEST_P(LineTest, AnswersExactlyAndGoesOn) {
  const auto& [c, bytewise] = GetParam();
  FormFixture form;
  LoopbackClient client = form.Connect();
  if (bytewise) {
    // One TCP segment per byte: every sequence arrives split.
    for (char byte : c.sent) {
      client.Send(std::string(1, byte));
      std::this_thread::sleep_for(1ms);
    }
  } else {
    client.Send(c.sent);
  }
  EXPECT_EQ(client.ReadExactly(c.answer.size()), c.answer);
  // Nothing more was sent, and the session is still served.
  EXPECT_EQ(Exchange(client, "NOOP"), kNoop);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest,
                         ::testing::Combine(::testing::ValuesIn(kLineCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Bytewise" : "_Whole");
                         });

// --- Over-long lines --------------------------------------------------------

class LongLineTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongLineTest, IsRefusedAndTheSessionGoesOn) {
  const std::size_t length = GetParam();
  FormFixture form;
  LoopbackClient client = form.Connect();
  client.set_deadline(60s);
  client.Send(std::string(length, 'a') + "\r\n");
  EXPECT_EQ(client.ReadLine(), "500 Max line length exceeded.\r\n");
  EXPECT_EQ(Exchange(client, "NOOP"), kNoop);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongLineTest,
                         ::testing::Values(16385, 16385 + 100, std::size_t{1} << 20));

TEST(LongLineBoundTest, A16384ByteLineIsStillALine) {
  FormFixture form;
  LoopbackClient client = form.Connect();
  const std::string line(16384, 'a');
  EXPECT_EQ(Exchange(client, line), Unknown(line));
}

// --- Clients that vanish, many clients, stopping ----------------------------

class VanishTest : public ::testing::TestWithParam<std::string> {};

TEST_P(VanishTest, IsLoggedOnceAndOthersAreStillServed) {
  FormFixture form;
  {
    LoopbackClient gone = form.Connect();
    gone.Send(GetParam());
  }  // Closed mid-line.
  ASSERT_TRUE(WaitForLogged(form.Log(), kDisconnected, 1));

  LoopbackClient other = form.Connect();
  EXPECT_EQ(Exchange(other, "NOOP"), kNoop);
  EXPECT_EQ(Exchange(other, "QUIT"), "221 Goodbye.\r\n");
  EXPECT_EQ(other.ReadUntilClosed(), "");
  form.App().Deactivate();
  EXPECT_EQ(form.Log().CountContaining(kConnected), 2u);
  EXPECT_EQ(form.Log().CountContaining(kDisconnected), 2u);
}

INSTANTIATE_TEST_SUITE_P(PartialLines, VanishTest,
                         ::testing::Values("NOO", "NOOP\r", "NO" + B({IAC}),
                                           "NO" + B({IAC, SB, 1}) + "x", "x" + B({IAC, IP}) + "y"));

// A line cut short by the client's disappearance is never run: "MKD made"
// without its line end must not create the folder.
TEST(VanishedClientTest, PartialCommandIsNotRun) {
  FormFixture form;
  {
    LoopbackClient gone = form.ConnectLoggedIn();
    gone.Send("MKD made");
  }
  ASSERT_TRUE(WaitForLogged(form.Log(), kDisconnected, 1));
  LoopbackClient other = form.ConnectLoggedIn();
  EXPECT_EQ(Exchange(other, "NOOP"), kNoop);
  EXPECT_FALSE(form.Root().Exists("made"));
}

// The source address of the i-th of many clients: eight addresses in turn,
// since hundreds of connections at once from one address are a flood whose
// connection lines the log sums up.
std::string SpreadSource(std::size_t i) {
  return "127.0.0." + std::to_string(10 + i % 8);
}

struct SemaphoreRelease {
  std::counting_semaphore<>& semaphore;
  ~SemaphoreRelease() { semaphore.release(); }
};

TEST(ManyClientsTest, EveryClientGetsExactRepliesAndEveryEndIsLogged) {
  constexpr std::size_t kClients = 150;
  FormFixture form;
  const std::uint16_t port = form.Port();
  std::vector<std::string> transcripts(kClients);
  // Connections not yet greeted are kept below the listen backlog (15): a
  // larger burst overflows the host's accept queue, and with SYN cookies a
  // client then waits for a greeting of a connection the host has dropped.
  std::counting_semaphore<> connecting(8);
  {
    std::vector<std::jthread> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
      clients.emplace_back([port, &connecting, &transcript = transcripts[i], i] {
        try {
          LoopbackClient client = [&] {
            connecting.acquire();
            const SemaphoreRelease release{connecting};
            LoopbackClient greeted =
                LoopbackClient::ConnectFrom(SpreadSource(i), port, "127.0.0.1", 30s);
            transcript = greeted.ReadLine();
            return greeted;
          }();
          transcript += Exchange(client, "NOOP");
          transcript += Exchange(client, "QUIT");
          transcript += client.WaitClosed() ? "closed" : "open";
        } catch (const std::exception& error) {
          transcript += error.what();
        }
      });
    }
  }
  const std::string expected = std::string(kGreeting) + kNoop + "221 Goodbye.\r\nclosed";
  for (std::size_t i = 0; i < kClients; ++i) EXPECT_EQ(transcripts[i], expected) << "client " << i;

  ASSERT_TRUE(WaitForLogged(form.Log(), kDisconnected, kClients));
  form.App().Deactivate();
  EXPECT_EQ(form.Log().CountContaining(kConnected), kClients);
  EXPECT_EQ(form.Log().CountContaining(kDisconnected), kClients);
}

TEST(StopTest, ClosesEveryConnectionAndLogsEveryDisconnect) {
  constexpr std::size_t kClients = 200;
  FormFixture form;
  // Idle, mid-line, after a CR, inside a Telnet subnegotiation.
  const std::string partial[] = {"", "NOO", "NOOP\r", "x" + B({IAC, SB, 1}) + "abc"};
  std::vector<LoopbackClient> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(LoopbackClient::ConnectFrom(SpreadSource(i), form.Port()));
    ASSERT_EQ(clients.back().ReadLine(), kGreeting);
    if (!partial[i % 4].empty()) clients.back().Send(partial[i % 4]);
  }

  form.App().Deactivate();
  // Stopping returns only after every session has ended.
  EXPECT_EQ(form.Log().CountContaining(kDisconnected), kClients);
  EXPECT_EQ(form.Log().CountContaining(kConnected), kClients);
  for (std::size_t i = 0; i < kClients; ++i) {
    // Closed without a reply: no partial line was run.
    EXPECT_EQ(clients[i].ReadUntilClosed(), "") << "client " << i;
  }
}

}  // namespace
}  // namespace qftp::test
