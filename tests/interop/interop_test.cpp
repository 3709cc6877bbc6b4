// Public FTP clients against the running program: each uploads, downloads
// and continues a broken-off download and a broken-off upload, byte-exact;
// and ftplib aborts a download and carries on in the same session.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "interop/interop_fixture.h"

namespace qftp::test {
namespace {

// Several transfer pieces and reads, and an odd tail.
constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 123;
constexpr std::size_t kArrivedBeforeBreak = 1024 * 1024 + 17;

enum class Action { kUpload, kDownload, kResumeUpload, kResumeDownload };

struct Client {
  std::string name;
  std::string program;  // looked up on PATH
};

// Test names and failures show the client's name, not its bytes.
void PrintTo(const Client& client, std::ostream* out) {
  *out << client.name;
}

std::string FtplibScript() {
  return QFTP_INTEROP_DIR "/ftplib_client.py";
}

std::vector<std::string> FtplibArguments(Action action, std::uint16_t port,
                                         const std::string& local, const std::string& remote) {
  const std::string at = std::to_string(port);
  switch (action) {
    case Action::kUpload:
      return {FtplibScript(), at, "upload", local, remote};
    case Action::kDownload:
      return {FtplibScript(), at, "download", remote, local};
    case Action::kResumeUpload:
      return {FtplibScript(), at, "resume", local, remote};
    case Action::kResumeDownload:
      return {FtplibScript(), at, "reget", remote, local};
  }
  return {};
}

std::vector<std::string> CurlArguments(Action action, std::uint16_t port, const std::string& local,
                                       const std::string& remote) {
  const std::string url = std::string("ftp://") + InteropTest::kUser + ":" +
                          InteropTest::kPassword + "@127.0.0.1:" + std::to_string(port) + "/" +
                          remote;
  const std::vector<std::string> common = {"-sS", "--max-time", "15"};
  std::vector<std::string> words;
  switch (action) {
    case Action::kUpload:
      words = {"-T", local, url};
      break;
    case Action::kDownload:
      words = {"-o", local, url};
      break;
    case Action::kResumeUpload:
      // Asks SIZE, then sends the rest with APPE.
      words = {"-C", "-", "-T", local, url};
      break;
    case Action::kResumeDownload:
      // REST with the local size, then RETR.
      words = {"-C", "-", "-o", local, url};
      break;
  }
  words.insert(words.begin(), common.begin(), common.end());
  return words;
}

// No retries and short timeouts, so that a failure shows at once.
std::vector<std::string> LftpArguments(Action action, std::uint16_t port, const std::string& local,
                                       const std::string& remote) {
  const std::string session =
      std::string(
          "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 5; "
          "set net:reconnect-interval-base 1; set ftp:ssl-allow no; open -u ") +
      InteropTest::kUser + "," + InteropTest::kPassword + " -p " + std::to_string(port) +
      " 127.0.0.1; ";
  switch (action) {
    case Action::kUpload:
      return {"-c", session + "put " + local + " -o " + remote};
    case Action::kDownload:
      return {"-c", session + "get " + remote + " -o " + local};
    case Action::kResumeUpload:
      return {"-c", session + "put -c " + local + " -o " + remote};
    case Action::kResumeDownload:
      return {"-c", session + "get -c " + remote + " -o " + local};
  }
  return {};
}

class ClientInteropTest : public InteropTest, public ::testing::WithParamInterface<Client> {
 protected:
  void SetUp() override {
    program_ = FindOnPath(GetParam().program);
    if (!program_) GTEST_SKIP() << GetParam().program << " is not installed";
    InteropTest::SetUp();
  }

  // Runs the client to do `action`; `local` is a path, `remote` a name in
  // the storage root.
  void RunClient(Action action, const std::string& local, const std::string& remote) {
    const std::string& name = GetParam().name;
    const auto arguments = name == "ftplib" ? FtplibArguments(action, port(), local, remote)
                           : name == "curl" ? CurlArguments(action, port(), local, remote)
                                            : LftpArguments(action, port(), local, remote);
    const ToolRun run = Run(*program_, arguments);
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.output;
  }

  std::optional<std::string> program_;
};

TEST_P(ClientInteropTest, UploadArrivesByteExact) {
  const std::string content = BinaryContent(kFileSize, 1);
  WriteWholeFile(Local() + "report.pdf", content);
  RunClient(Action::kUpload, Local() + "report.pdf", "report.pdf");
  EXPECT_TRUE(ReadWholeFile(Storage() + "report.pdf") == content);
  EXPECT_FALSE(std::filesystem::exists(Storage() + "report(1).pdf"));
}

TEST_P(ClientInteropTest, DownloadArrivesByteExact) {
  const std::string content = BinaryContent(kFileSize, 2);
  WriteWholeFile(Storage() + "fetch.pdf", content);
  RunClient(Action::kDownload, Local() + "fetch.pdf", "fetch.pdf");
  EXPECT_TRUE(ReadWholeFile(Local() + "fetch.pdf") == content);
}

// A download broken off after part of the file: the client restarts at the
// size it has (REST) and appends the rest locally.
TEST_P(ClientInteropTest, ResumedDownloadFetchesTheRest) {
  const std::string content = BinaryContent(kFileSize, 3);
  WriteWholeFile(Storage() + "again.pdf", content);
  WriteWholeFile(Local() + "again.pdf", content.substr(0, kArrivedBeforeBreak));
  RunClient(Action::kResumeDownload, Local() + "again.pdf", "again.pdf");
  EXPECT_TRUE(ReadWholeFile(Local() + "again.pdf") == content);
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientInteropTest,
                         ::testing::Values(Client{"ftplib", "python3"}, Client{"curl", "curl"},
                                           Client{"lftp", "lftp"}),
                         [](const auto& info) { return info.param.name; });

// Every client continues a broken-off upload in the one file: ftplib and
// curl ask SIZE and append the rest (APPE), lftp sends REST with the size
// and STOR.
TEST_P(ClientInteropTest, ResumedUploadGoesOnInTheSameFile) {
  const std::string content = BinaryContent(kFileSize, 4);
  WriteWholeFile(Storage() + "resume.pdf", content.substr(0, kArrivedBeforeBreak));
  WriteWholeFile(Local() + "resume.pdf", content);
  RunClient(Action::kResumeUpload, Local() + "resume.pdf", "resume.pdf");
  EXPECT_TRUE(ReadWholeFile(Storage() + "resume.pdf") == content);
  EXPECT_FALSE(std::filesystem::exists(Storage() + "resume(1).pdf"));
}

// ftplib's abort sends ABOR as urgent data and takes the first reply; the
// aborted RETR's 426 follows, and the session goes on.
TEST_F(InteropTest, FtplibAbortsADownloadAndCarriesOn) {
  const std::optional<std::string> python = FindOnPath("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  // Far more than the socket buffers hold, so the transfer is still running.
  WriteWholeFile(Storage() + "large.pdf", BinaryContent(48 * 1024 * 1024, 6));
  const ToolRun run = Run(*python, {FtplibScript(), std::to_string(port()), "abort", "large.pdf"});
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.output;
  EXPECT_EQ(run.output,
            "abort: 226 Closing data connection.\n"
            "final: 426 Data connection closed abnormally.\n"
            "noop: 200 NOOP Command successful.\n");
}

}  // namespace
}  // namespace qftp::test
