// The real program in console mode: what it prints, how it stops, how it
// fails on a busy port or an unusable passive-mode value, that no settings
// file without one can keep it from starting, and its passive port range.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/initial_log_lines.h"
#include "platform/net/host_address.h"
#include "support/data_client.h"
#include "support/loopback_client.h"
#include "support/pattern_match.h"
#include "support/program_process.h"
#include "support/reply_reader.h"
#include "support/served_program.h"
#include "support/session_texts.h"
#include "support/temp_folder.h"

namespace qftp::test {
namespace {

using Stream = ProgramProcess::Stream;

constexpr const char* kWrongPassword = "pw-wrong-1";

constexpr std::string_view kAddressLine = R"(Your computer IP address is : \d+\.\d+\.\d+\.\d+)";
constexpr std::string_view kDisconnectedLine = R"(\d\d:\d\d:\d\d 127\.0\.0\.1 disonnected)";

struct Ports {
  std::uint16_t control = PickFreePort();
  std::uint16_t data = PickFreePort();
};

ProgramProcess StartConsole(const Ports& ports, const std::string& settings_file) {
  return ProgramProcess(ProgramPath(),
                        {"--console", "--port", std::to_string(ports.control), "--data-port",
                         std::to_string(ports.data), "--settings", settings_file});
}

// The next line printed, or a marker that cannot match any expectation.
std::string NextLine(ProgramProcess& program, Stream stream = Stream::kOut) {
  return program.ReadLine(stream).value_or("<nothing within the deadline>");
}

class ConsoleSignalTest : public ::testing::TestWithParam<int> {};

// A full run with a configured password: the initial lines, the address
// line, one line per connect, refusal and disconnect (also for a session
// still open when the signal comes), exit status 0, and the passwords never
// printed anywhere.
TEST_P(ConsoleSignalTest, LogsSessionsAndStopsCleanly) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  folder.WriteFile("quenmore-ftp.ini", std::string("[AppSettings]\r\nPassword=") + kPassword +
                                           "\r\nDataDir=" + folder.Path() + "\r\n");
  const Ports ports;
  ProgramProcess program = StartConsole(ports, folder.Path() + "quenmore-ftp.ini");

  for (const std::string& expected : app::InitialLogLines()) {
    ASSERT_EQ(NextLine(program), expected);
  }
  // Who may log in, without the password itself.
  EXPECT_EQ(NextLine(program), "Every user needs the configured password; anonymous login is off.");
  EXPECT_EQ(NextLine(program), "");
  // A host without any address has no address line.
  if (const auto host_address = platform::LookUpHostAddress()) {
    const std::string address = NextLine(program);
    EXPECT_TRUE(MatchesPattern(address, kAddressLine)) << address;
    EXPECT_EQ(address, "Your computer IP address is : " + *host_address);
  }

  {
    LoopbackClient client = ConnectWhenListening(ports.control);
    const std::string connected = NextLine(program);
    EXPECT_TRUE(MatchesPattern(connected, kConnectedLine)) << connected;
    EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n");
    EXPECT_EQ(Exchange(client, std::string("PASS ") + kWrongPassword), "530 Not logged in.\r\n");
    const std::string refused = NextLine(program);
    EXPECT_TRUE(
        MatchesPattern(refused, R"(\d\d:\d\d:\d\d 127\.0\.0\.1 user "bob" Wrong or no password!)"))
        << refused;
    EXPECT_EQ(Exchange(client, std::string("PASS ") + kPassword),
              "230 User logged in, proceed.\r\n");
    const std::string logged_in = NextLine(program);
    EXPECT_TRUE(MatchesPattern(logged_in, R"(\d\d:\d\d:\d\d 127\.0\.0\.1 user "bob" Logged in)"))
        << logged_in;
    EXPECT_EQ(Exchange(client, "QUIT"), "221 Goodbye.\r\n");
    const std::string disconnected = NextLine(program);
    EXPECT_TRUE(MatchesPattern(disconnected, kDisconnectedLine)) << disconnected;
  }

  LoopbackClient still_open = ConnectWhenListening(ports.control);
  const std::string connected = NextLine(program);
  EXPECT_TRUE(MatchesPattern(connected, kConnectedLine)) << connected;
  program.Signal(GetParam());
  const std::string disconnected = NextLine(program);
  EXPECT_TRUE(MatchesPattern(disconnected, kDisconnectedLine)) << disconnected;
  EXPECT_EQ(program.WaitExit(), std::optional<int>(0));
  EXPECT_TRUE(still_open.WaitClosed());

  EXPECT_EQ(program.ReadRest(Stream::kOut), "");
  EXPECT_EQ(program.ReadRest(Stream::kErr), "");
  for (const Stream stream : {Stream::kOut, Stream::kErr}) {
    EXPECT_EQ(program.Transcript(stream).find(kPassword), std::string::npos);
    EXPECT_EQ(program.Transcript(stream).find(kWrongPassword), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(ConsoleBindTest, BusyPortIsReportedAndEndsTheProgram) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  const std::string settings = folder.Path() + "none.ini";
  const Ports ports;
  ProgramProcess first = StartConsole(ports, settings);
  ConnectWhenListening(ports.control);

  ProgramProcess second = StartConsole(ports, settings);
  EXPECT_EQ(NextLine(second, Stream::kErr),
            "Could not bind socket. Address and port are already in use.");
  const std::optional<int> status = second.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);

  // The first one still serves, and stops as usual.
  ConnectWhenListening(ports.control);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), std::optional<int>(0));
}

struct InfoCase {
  const char* name;
  std::vector<std::string> arguments;
  // The first line printed on standard output.
  std::string first_line;
};

// --help and --version print on standard output and end at once with 0,
// whatever else the command line asks for: nothing is served.
TEST(ProgramInfoTest, HelpAndVersionPrintAndEnd) {
  SKIP_WITHOUT_PROGRAM();
  const std::string usage =
      "usage: quenmore-ftp [--console] [--port N] [--data-port N|A-B] [--settings FILE]";
  const std::string version = std::string("quenmore-ftp ") + QFTP_PROGRAM_VERSION;
  const std::uint16_t port = PickFreePort();
  const std::vector<InfoCase> cases = {
      {"help", {"--help"}, usage},
      {"short help", {"-h"}, usage},
      {"help after serving options",
       {"--console", "--port", std::to_string(port), "--help"},
       usage},
      {"version", {"--version"}, version},
      {"version before serving options",
       {"--version", "--console", "--port", std::to_string(port)},
       version},
  };
  for (const InfoCase& c : cases) {
    ProgramProcess program(ProgramPath(), c.arguments);
    EXPECT_EQ(program.WaitExit(), std::optional<int>(0)) << c.name;
    const std::string out = program.ReadRest(Stream::kOut);
    EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line) << c.name;
    EXPECT_EQ(program.ReadRest(Stream::kErr), "") << c.name;
    EXPECT_THROW(LoopbackClient::Connect(port), std::runtime_error) << c.name;
  }
  // The help names every option and the settings files looked for.
  ProgramProcess help(ProgramPath(), {"--help"});
  ASSERT_EQ(help.WaitExit(), std::optional<int>(0));
  const std::string text = help.ReadRest(Stream::kOut);
  for (const char* expected :
       {"--console", "--port N", "--data-port N", "--settings FILE", "--version",
        "quenmore-ftp/quenmore-ftp.ini", "/etc/quenmore-ftp.ini"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // The version alone is one line.
  ProgramProcess version_only(ProgramPath(), {"--version"});
  ASSERT_EQ(version_only.WaitExit(), std::optional<int>(0));
  EXPECT_EQ(version_only.ReadRest(Stream::kOut), version + "\n");
}

// A mistake on the command line prints the mistake and the usage on standard
// error and ends with 2.
TEST(ProgramInfoTest, MistakeEndsWithUsage) {
  SKIP_WITHOUT_PROGRAM();
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--port"}, {"--port", "70000"}, {"--help", "--bogus"}};
  for (const auto& arguments : cases) {
    ProgramProcess program(ProgramPath(), arguments);
    EXPECT_EQ(program.WaitExit(), std::optional<int>(2)) << arguments.back();
    EXPECT_EQ(program.ReadRest(Stream::kOut), "") << arguments.back();
    const std::string err = program.ReadRest(Stream::kErr);
    EXPECT_NE(err.find("usage: quenmore-ftp"), std::string::npos) << arguments.back();
  }
}

struct SettingsCase {
  std::string name;
  std::optional<std::string> content;  // nullopt: no file at all
};

// Test names show the case's name, not its bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

std::string BinaryGarbage() {
  std::mt19937 random(20240607);
  std::string bytes(64 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// Lines of 100 KB: a section name, a line without "=", and an unknown key
// with a long value inside the program's own section.
std::string LongLines() {
  const std::size_t k100 = 100 * 1024;
  return "[" + std::string(k100, 'S') + "]\n" + std::string(k100, 'j') + "\n[AppSettings]\n" +
         std::string(k100, 'k') + "=" + std::string(k100, 'v') + "\n" + std::string(k100, 'x') +
         "\n";
}

class ConsoleSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// Whatever the settings file holds, the program starts with the defaults:
// no password, so any named user logs in and the anonymous names are
// honoured.
TEST_P(ConsoleSettingsTest, StartsWithTheDefaults) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  const std::string settings = folder.Path() + "quenmore-ftp.ini";
  if (GetParam().content) folder.WriteFile("quenmore-ftp.ini", *GetParam().content);
  const Ports ports;
  ProgramProcess program = StartConsole(ports, settings);
  for (const std::string& expected : app::InitialLogLines()) {
    ASSERT_EQ(NextLine(program), expected);
  }
  EXPECT_EQ(NextLine(program), "The server will accept any combination of usernames / passwords.");

  LoopbackClient client = ConnectWhenListening(ports.control);
  EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(Exchange(client, "PASS any-password"), "230 User logged in, proceed.\r\n");
  EXPECT_EQ(Exchange(client, "USER anonymous"),
            "331 Anonymous login OK, send e-mail as password.\r\n");
  EXPECT_EQ(Exchange(client, "QUIT"), "221 Goodbye.\r\n");

  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Files, ConsoleSettingsTest,
                         ::testing::Values(SettingsCase{"Missing", std::nullopt},
                                           SettingsCase{"Empty", ""},
                                           SettingsCase{"BinaryGarbage", BinaryGarbage()},
                                           SettingsCase{"HundredKilobyteLines", LongLines()}),
                         [](const auto& info) { return info.param.name; });

struct LookupCase {
  const char* name;
  std::optional<std::string> beside;  // the settings file beside the program
  std::optional<std::string> user;    // $XDG_CONFIG_HOME/quenmore-ftp/quenmore-ftp.ini
  const char* password;               // the one that logs in
  const char* root;                   // the storage root, below the temporary folder
};

// A program copied away from its build folder, as an installed one is, finds
// its settings without --settings: beside itself first, then in the user's
// configuration folder, whose storage root defaults to the user's data
// folder (made at start-up). MKD shows where the storage root is.
TEST(SettingsLookupProgramTest, FindsTheSettingsAndTheStorageRoot) {
  SKIP_WITHOUT_PROGRAM();
  const std::vector<LookupCase> cases = {
      {"user file", std::nullopt, "[AppSettings]\nPassword=user-pw\n", "user-pw",
       "data/quenmore-ftp/"},
      {"user file with DataDir", std::nullopt, "[AppSettings]\nPassword=user-pw\nDataDir=@/named\n",
       "user-pw", "named/"},
      {"beside wins", "[AppSettings]\nPassword=beside-pw\n", "[AppSettings]\nPassword=user-pw\n",
       "beside-pw", "bin/"},
  };
  for (const LookupCase& c : cases) {
    TempFolder folder;
    const auto with_folder = [&](std::string text) {
      if (const std::size_t at = text.find('@'); at != std::string::npos) {
        text.replace(at, 2, folder.Path());
      }
      return text;
    };
    folder.WriteFile("bin/.keep");
    const std::string program = folder.Path() + "bin/quenmore-ftp";
    std::filesystem::copy_file(ProgramPath(), program);
    if (c.beside) folder.WriteFile("bin/quenmore-ftp.ini", *c.beside);
    if (c.user) folder.WriteFile("config/quenmore-ftp/quenmore-ftp.ini", with_folder(*c.user));
    const Ports ports;
    ProgramProcess process(
        program,
        {"--console", "--port", std::to_string(ports.control), "--data-port",
         std::to_string(ports.data)},
        {"XDG_CONFIG_HOME=" + folder.Path() + "config", "XDG_DATA_HOME=" + folder.Path() + "data",
         "HOME=" + folder.Path() + "home"});

    LoopbackClient client = ConnectWhenListening(ports.control);
    EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n") << c.name;
    EXPECT_EQ(Exchange(client, "PASS wrong"), "530 Not logged in.\r\n") << c.name;
    EXPECT_EQ(Exchange(client, std::string("PASS ") + c.password),
              "230 User logged in, proceed.\r\n")
        << c.name;
    EXPECT_TRUE(Exchange(client, "MKD made").starts_with("257 ")) << c.name;
    EXPECT_TRUE(folder.Exists(std::string(c.root) + "made")) << c.name;
    EXPECT_EQ(Exchange(client, "QUIT"), "221 Goodbye.\r\n") << c.name;
    process.Signal(SIGTERM);
    EXPECT_EQ(process.WaitExit(), std::optional<int>(0)) << c.name;
  }
}

// With a display the program opens its window; SIGTERM then stops it as
// "End" does, and a connected session is closed on the way.
TEST(WindowProgramTest, TerminationSignalEndsLikeTheEndButton) {
  SKIP_WITHOUT_PROGRAM();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const Ports ports;
  TempFolder folder;
  folder.WriteFile("settings.ini", "[AppSettings]\nDataDir=" + folder.Path() + "\n");
  ProgramProcess program(
      ProgramPath(), {"--port", std::to_string(ports.control), "--data-port",
                      std::to_string(ports.data), "--settings", folder.Path() + "settings.ini"});
  LoopbackClient client = ConnectWhenListening(ports.control);
  program.Signal(SIGTERM);
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(program.WaitExit(std::chrono::seconds(10)), 0);
  // The window took the log: nothing was printed.
  EXPECT_EQ(program.ReadRest(Stream::kOut, std::chrono::milliseconds(100)), "");
}

struct StartupErrorCase {
  std::string name;
  std::string settings;  // the settings file's text
  std::string data_port;
  std::string error;  // the first line on standard error
  int status;
};

void PrintTo(const StartupErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class ConsoleStartupErrorTest : public ::testing::TestWithParam<StartupErrorCase> {};

// An unusable passive-mode or idle value stops the start with a message that
// names the key or the option, and a non-zero exit status; nothing is served.
TEST_P(ConsoleStartupErrorTest, NamesTheValueAndDoesNotServe) {
  SKIP_WITHOUT_PROGRAM();
  const StartupErrorCase& c = GetParam();
  TempFolder folder;
  folder.WriteFile("quenmore-ftp.ini", c.settings);
  const std::uint16_t port = PickFreePort();
  ProgramProcess program(ProgramPath(),
                         {"--console", "--port", std::to_string(port), "--data-port", c.data_port,
                          "--settings", folder.Path() + "quenmore-ftp.ini"});
  EXPECT_EQ(NextLine(program, Stream::kErr), c.error);
  EXPECT_EQ(program.WaitExit(), std::optional<int>(c.status));
  EXPECT_THROW(LoopbackClient::Connect(port), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConsoleStartupErrorTest,
    ::testing::Values(
        StartupErrorCase{"ReversedSetting", "[AppSettings]\nPassivePorts=50119-50020\n", "0",
                         "Invalid setting PassivePorts=50119-50020 in [AppSettings]: the first "
                         "port is above the last",
                         1},
        StartupErrorCase{"AddressSetting", "[AppSettings]\nPassiveAddress=nat.example\n", "0",
                         "Invalid setting PassiveAddress=nat.example in [AppSettings]: expected "
                         "an IPv4 address such as 203.0.113.7",
                         1},
        StartupErrorCase{"IdleSetting", "[AppSettings]\nIdleTimeout=15m\n", "0",
                         "Invalid setting IdleTimeout=15m in [AppSettings]: expected whole "
                         "seconds from 0 to 86400 (0: never)",
                         1},
        StartupErrorCase{"OutOfRangeOption", "", "50000-70000",
                         "--data-port: not a port or port range: 50000-70000 (ports are 1 to "
                         "65535)",
                         2}),
    [](const auto& info) { return info.param.name; });

// "--data-port A-B": every passive set-up gets a port of the range, and the
// option wins over the settings file.
TEST(ConsolePassivePortsTest, DataPortRangeOptionIsUsed) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder folder;
  folder.WriteFile("quenmore-ftp.ini", "[AppSettings]\nPassivePorts=50020-50119\n");
  const std::uint16_t low = PickFreePortRange(3);
  const std::uint16_t port = PickFreePort();
  const std::string range = std::to_string(low) + "-" + std::to_string(low + 2);
  ProgramProcess program(ProgramPath(), {"--console", "--port", std::to_string(port), "--data-port",
                                         range, "--settings", folder.Path() + "quenmore-ftp.ini"});
  LoopbackClient first = ConnectWhenListening(port);
  LoopbackClient second = ConnectWhenListening(port);
  for (LoopbackClient* client : {&first, &second}) {
    EXPECT_EQ(Exchange(*client, "USER bob"), "331 User name okay, need password.\r\n");
    EXPECT_EQ(Exchange(*client, "PASS x"), "230 User logged in, proceed.\r\n");
  }
  // Each gets a port of the range, the second another than the first.
  std::set<std::uint16_t> ports;
  for (LoopbackClient* client : {&first, &second}) {
    const std::string reply = Exchange(*client, "PASV");
    EXPECT_EQ(reply.rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u) << reply;
    const std::uint16_t port = PassivePortOf(reply);
    EXPECT_GE(port, low);
    EXPECT_LE(port, low + 2);
    ports.insert(port);
  }
  EXPECT_EQ(ports.size(), 2u);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(), std::optional<int>(0));
}

}  // namespace
}  // namespace qftp::test
