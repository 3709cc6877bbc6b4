/*
 * Gives a test a freshly started FTP server process and bounded runs of client tools against it.
 * SetUp writes a settings file naming the storage folder, picks free ports, launches the program
 * and returns once a greeting has been read. Run then starts a client, collects its output and
 * exit status, and leaves judging them to the caller.
 */
#include "interop/interop_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

// The program prints its first lines before it listens: retry until the
// deadline.
void WaitForGreeting(std::uint16_t port) {
  const bool greeted = WaitUntil(
      [port] {
        // A runtime_error while connecting or reading counts as one failed try, so the wait goes
        // on instead of ending the test.
        try {
          LoopbackClient client = LoopbackClient::Connect(port);
          return client.ReadLine().rfind("220 ", 0) == 0;
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      std::chrono::seconds(5), std::chrono::milliseconds(20));
  if (!greeted) throw std::runtime_error("no greeting on port " + std::to_string(port));
}

}  // namespace

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  // An empty PATH element joins to the bare name and so searches the current folder:
  // "/usr/bin::/bin" tries "curl" itself second.
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    // The error_code overloads make a missing or unreadable folder a plain mismatch instead of an
    // exception.
    if (std::filesystem::is_regular_file(candidate, error) &&
        (std::filesystem::status(candidate, error).permissions() &
         std::filesystem::perms::owner_exec) != std::filesystem::perms::none) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

std::string BinaryContent(std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so the same size and seed give the same bytes in
  // every run.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string ReadWholeFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a comparison with non-empty content
  // fails.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void InteropTest::SetUp() {
  // The skip returns from this function only; a derived SetUp must check IsSkipped() before it
  // uses the storage folder.
  if (ProgramPath().empty()) GTEST_SKIP() << "the program is not built (no window toolkit)";
  storage_ = work_.Path() + "storage/";
  std::filesystem::create_directories(storage_);
  work_.WriteFile("quenmore-ftp.ini", "[AppSettings]\nDataDir=" + storage_ + "\n");
  control_port_ = PickFreePort();
  // A few passive ports below the ephemeral range: a single port picked a
  // moment before could be taken by any connection of a test running beside.
  const std::uint16_t data_ports = PickFreePortRange(8);
  program_ = std::make_unique<ProgramProcess>(
      ProgramPath(),
      std::vector<std::string>{"--console", "--port", std::to_string(control_port_), "--data-port",
                               std::to_string(data_ports) + "-" + std::to_string(data_ports + 7),
                               "--settings", work_.Path() + "quenmore-ftp.ini"});
  WaitForGreeting(control_port_);
}

InteropTest::ToolRun InteropTest::Run(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::seconds deadline) {
  ProgramProcess tool(program, arguments);
  ToolRun run;
  // The deadline covers standard output alone; standard error and the exit get one more second
  // each, so the default limits add up to 22 seconds.
  run.output = tool.ReadRest(ProgramProcess::Stream::kOut, deadline);
  run.output += tool.ReadRest(ProgramProcess::Stream::kErr, std::chrono::seconds(1));
  run.status = tool.WaitExit(std::chrono::seconds(1));
  return run;
}

}  // namespace qftp::test
