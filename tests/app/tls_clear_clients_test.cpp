// Public clients told to use plain FTP against the real program with
// TLS=required, as a user who forgot to ask for TLS meets it: the client
// gives up at once (no timeout, no retrying) and shows the server's reason,
// which names TLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_process.h"
#include "support/served_program.h"
#include "support/session_texts.h"
#include "support/temp_folder.h"

namespace qftp::test {
namespace {

using Stream = ProgramProcess::Stream;

// The full path of `name` on PATH, or "".
std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(':'), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return "";
}

struct ClearClientCase {
  std::string tool;
  std::vector<std::string> arguments;  // "PORT" stands for the control port
  int status;                          // the tool's exit status
};

void PrintTo(const ClearClientCase& c, std::ostream* out) {
  *out << c.tool;
}

class RequiredTlsClearClientTest : public ::testing::TestWithParam<ClearClientCase> {};

TEST_P(RequiredTlsClearClientTest, GivesUpAtOnceShowingWhy) {
  SKIP_WITHOUT_PROGRAM();
  const ClearClientCase& c = GetParam();
  const std::string tool = FindTool(c.tool);
  if (tool.empty()) GTEST_SKIP() << c.tool << " is not on PATH";
  TempFolder folder;
  folder.WriteFile("quenmore-ftp.ini",
                   "[AppSettings]\nTLS=required\nPassword=pw-9\nDataDir=" + folder.Path() + "\n");
  const std::uint16_t control = PickFreePort();
  ProgramProcess program(ProgramPath(), {"--console", "--port", std::to_string(control),
                                         "--data-port", std::to_string(PickFreePort()),
                                         "--settings", folder.Path() + "quenmore-ftp.ini"});
  ConnectWhenListening(control);

  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    if (const std::size_t at = argument.find("PORT"); at != std::string::npos) {
      argument.replace(at, 4, std::to_string(control));
    }
  }
  ProgramProcess client(tool, arguments);
  // Bounds only a client that hangs or retries reaches.
  std::string output = client.ReadRest(Stream::kOut, std::chrono::seconds(20));
  output += client.ReadRest(Stream::kErr, std::chrono::seconds(5));
  EXPECT_EQ(client.WaitExit(), std::optional<int>(c.status)) << output;
  EXPECT_NE(output.find(kTlsFirst), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RequiredTlsClearClientTest,
    ::testing::Values(
        // 67: the login was denied; -v shows the server's replies.
        ClearClientCase{"curl", {"-v", "-sS", "-u", "bob:pw-9", "ftp://127.0.0.1:PORT/"}, 67},
        // Its automatic download prints the refusal as received.
        ClearClientCase{"tnftp", {"ftp://bob:pw-9@127.0.0.1:PORT/a.txt"}, 1}),
    [](const auto& info) { return info.param.tool; });

}  // namespace
}  // namespace qftp::test
