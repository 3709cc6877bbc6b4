// The session caps over real loopback connections against the running
// program: a flood from one host is refused at its per-address cap and
// leaves room for everyone else; the program raises its own descriptor limit
// so that the ceiling is what the system allows, not the 1,024 a shell
// commonly starts it with; a refused client reads why, and the log says so
// once per burst, not once per connection.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/descriptor_limit.h"
#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/served_program.h"
#include "support/session_texts.h"
#include "support/temp_folder.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stream = ProgramProcess::Stream;

constexpr const char* kLoggedIn = "230 User logged in, proceed.\r\n";
constexpr const char* kPrlimit = "/usr/bin/prlimit";
constexpr int kFlood = 1100;

std::string PerAddressRefusal(int cap) {
  return "421 Too many connections from your address (" + std::to_string(cap) +
         "), closing control connection.\r\n";
}

// Logs in from `source` with every step bounded by `deadline`.
void ExpectLoginFrom(const std::string& source, std::uint16_t port,
                     std::chrono::milliseconds deadline) {
  LoopbackClient client = LoopbackClient::ConnectFrom(source, port, "127.0.0.1", deadline);
  client.set_deadline(deadline);
  ASSERT_EQ(client.ReadLine(), kGreeting) << source;
  client.Send("USER bob\r\nPASS x\r\n");
  EXPECT_EQ(client.ReadLine().substr(0, 4), "331 ") << source;
  EXPECT_EQ(client.ReadLine(), kLoggedIn) << source;
}

// The program started as a shell with the usual descriptor limits starts it:
// a soft limit of 1,024 under a hard one of 4,096.
class LimitedProgram {
 public:
  explicit LimitedProgram(const std::string& settings)
      : port_(PickFreePort()),
        program_(kPrlimit,
                 {"--nofile=1024:4096", ProgramPath(), "--console", "--port", std::to_string(port_),
                  "--data-port", DataPorts(), "--settings", SettingsFile(settings)}) {}

  std::uint16_t port() const { return port_; }
  ProgramProcess& program() { return program_; }

  // Whether the test can run this: prlimit exists, may set a hard limit of
  // 4,096, and this process can hold the flood's connections.
  static std::optional<std::string> Unavailable() {
    if (!std::filesystem::exists(kPrlimit)) return "no prlimit";
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 4096 && ::geteuid() != 0) return "hard descriptor limit below 4096";
    // Our own soft limit goes up as the program's does.
    if (platform::RaiseDescriptorLimit() < kFlood + 256) return "descriptor limit too low";
    return std::nullopt;
  }

 private:
  static std::string DataPorts() {
    const std::uint16_t low = PickFreePortRange(4);
    return std::to_string(low) + "-" + std::to_string(low + 3);
  }
  std::string SettingsFile(const std::string& settings) const {
    folder_.WriteFile("settings.ini", "[AppSettings]\nDataDir=" + folder_.Path() + "\n" + settings);
    return folder_.Path() + "settings.ini";
  }

  TempFolder folder_;
  std::uint16_t port_;
  ProgramProcess program_;
};

// Opens `count` connections from 127.0.0.1 that never send a byte; the first
// waits until the program listens.
std::vector<LoopbackClient> SilentFlood(std::uint16_t port, int count) {
  std::vector<LoopbackClient> flood;
  flood.reserve(count);
  flood.push_back(ConnectWhenListening(port));  // reads its greeting
  while (static_cast<int>(flood.size()) < count) flood.push_back(LoopbackClient::Connect(port));
  return flood;
}

// Takes what the program printed meanwhile, so that its output never fills.
void Drain(ProgramProcess& program) {
  while (program.ReadLine(Stream::kOut, 1ms)) {
  }
}

TEST(ConnectionCapsTest, AFloodFromOneHostIsCappedAndAnotherHostStillLogsIn) {
  SKIP_WITHOUT_PROGRAM();
  if (const auto why = LimitedProgram::Unavailable()) GTEST_SKIP() << *why;
  LimitedProgram served("");  // the default cap: 50 per address

  std::vector<LoopbackClient> flood = SilentFlood(served.port(), kFlood);
  ExpectLoginFrom("127.0.0.2", served.port(), 3s);

  int greeted = 1;
  int refused = 0;
  for (std::size_t i = 1; i < flood.size(); ++i) {
    const std::string reply = flood[i].ReadLine();
    if (reply == kGreeting) {
      ++greeted;
    } else if (reply == PerAddressRefusal(50) && flood[i].WaitClosed()) {
      ++refused;
    }
  }
  EXPECT_EQ(greeted, 50);
  EXPECT_EQ(refused, kFlood - 50);
  Drain(served.program());
}

// With no cap per address, more connections stay open than the soft limit the
// program was started with allows descriptors: it raised the limit itself,
// and sized its ceiling from the raised one, so that another host still
// gets in.
TEST(ConnectionCapsTest, TheProgramRaisesItsDescriptorLimitToServeBeyondIt) {
  SKIP_WITHOUT_PROGRAM();
  if (const auto why = LimitedProgram::Unavailable()) GTEST_SKIP() << *why;
  LimitedProgram served("MaxSessionsPerAddress=0\n");

  std::vector<LoopbackClient> flood = SilentFlood(served.port(), kFlood);
  for (std::size_t i = 1; i < flood.size(); ++i) {
    ASSERT_EQ(flood[i].ReadLine(), kGreeting) << "connection " << i;
  }
  Drain(served.program());
  ExpectLoginFrom("127.0.0.2", served.port(), 3s);
  Drain(served.program());
}

// Waits (bounded) until the program has printed `times` lines containing
// `part`.
bool WaitForContaining(ServedProgram& served, const std::string& part, int times) {
  const Clock::time_point until = Clock::now() + 10s;
  while (served.CountContaining(part) < times) {
    if (Clock::now() >= until) return false;
    served.program().ReadLine(Stream::kOut, 100ms);
  }
  return true;
}

TEST(ConnectionCapsTest, OverThePerAddressCapTheClientIsToldAndClosedOnce) {
  SKIP_WITHOUT_PROGRAM();
  ServedProgram served(ProgramPath(), "MaxSessionsPerAddress=3\n");
  std::vector<LoopbackClient> held;
  for (int i = 0; i < 3; ++i) held.push_back(served.Login());
  const std::uint16_t port = held.front().PeerPort();

  // A burst over the cap: each is told and closed.
  for (int i = 0; i < 5; ++i) {
    LoopbackClient refused = LoopbackClient::Connect(port);
    EXPECT_EQ(refused.ReadUntilClosed(), PerAddressRefusal(3)) << "refusal " << i;
  }
  // Another address is not held back.
  ExpectLoginFrom("127.0.0.2", port, LoopbackClient::kDefaultDeadline);

  // One of the three ends; its place comes back once its session has wound
  // down, and a new connection from the same address gets in.
  held.front().Send("QUIT\r\n");
  EXPECT_EQ(held.front().ReadLine(), "221 Goodbye.\r\n");
  EXPECT_TRUE(held.front().WaitClosed());
  const Clock::time_point until = Clock::now() + 5s;
  std::string reply;
  while (Clock::now() < until) {
    LoopbackClient next = LoopbackClient::Connect(port);
    reply = next.ReadLine();
    if (reply == kGreeting) break;
    ASSERT_EQ(reply, PerAddressRefusal(3));
  }
  EXPECT_EQ(reply, kGreeting);

  // Connected lines: three held, the other address, the new one. The
  // refusals, logged before them, make one line.
  ASSERT_TRUE(WaitForContaining(served, " connected", 5));
  EXPECT_EQ(served.CountContaining("refused"), 1);
  EXPECT_EQ(served.CountContaining(
                " Connections from 127.0.0.1 refused: 3 sessions open (MaxSessionsPerAddress)"),
            1);
  EXPECT_TRUE(served.Stop());
}

}  // namespace
}  // namespace qftp::test
