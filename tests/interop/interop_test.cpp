// Public FTP clients against the running program: each uploads, downloads
// and resumes an upload with APPE, byte-exact; Python's ftplib also aborts a
// download and carries on in the same session.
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

enum class Action { kUpload, kDownload, kResume };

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

// The command line that makes `client` do `action`; `local` is a path,
// `remote` a name in the storage root.
std::vector<std::string> Arguments(const std::string& client, Action action, std::uint16_t port,
                                   const std::string& local, const std::string& remote) {
  const std::string user = InteropTest::kUser;
  const std::string password = InteropTest::kPassword;
  if (client == "ftplib") {
    const char* word = action == Action::kUpload     ? "upload"
                       : action == Action::kDownload ? "download"
                                                     : "resume";
    if (action == Action::kDownload)
      return {FtplibScript(), std::to_string(port), word, remote, local};
    return {FtplibScript(), std::to_string(port), word, local, remote};
  }
  if (client == "curl") {
    const std::string url =
        "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + "/" + remote;
    switch (action) {
      case Action::kUpload:
        return {"-sS", "--max-time", "15", "-T", local, url};
      case Action::kDownload:
        return {"-sS", "--max-time", "15", "-o", local, url};
      case Action::kResume:
        // Asks SIZE, then sends the rest with APPE.
        return {"-sS", "--max-time", "15", "-C", "-", "-T", local, url};
    }
  }
  // lftp: no retries and short timeouts, so that a failure shows at once;
  // continued uploads by APPE rather than REST and STOR.
  const std::string settings =
      "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 5; "
      "set net:reconnect-interval-base 1; set ftp:rest-stor false; set ftp:ssl-allow no; "
      "open -u " +
      user + "," + password + " -p " + std::to_string(port) + " 127.0.0.1; ";
  switch (action) {
    case Action::kUpload:
      return {"-c", settings + "put " + local + " -o " + remote};
    case Action::kDownload:
      return {"-c", settings + "get " + remote + " -o " + local};
    case Action::kResume:
      return {"-c", settings + "put -c " + local + " -o " + remote};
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

  void RunClient(Action action, const std::string& local, const std::string& remote) {
    const ToolRun run = Run(*program_, Arguments(GetParam().name, action, port(), local, remote));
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

// An upload broken off after part of the file: the client asks how much
// arrived and appends the rest.
TEST_P(ClientInteropTest, ResumedUploadAppendsTheRest) {
  const std::string content = BinaryContent(kFileSize, 3);
  WriteWholeFile(Storage() + "resume.pdf", content.substr(0, kArrivedBeforeBreak));
  WriteWholeFile(Local() + "resume.pdf", content);
  RunClient(Action::kResume, Local() + "resume.pdf", "resume.pdf");
  EXPECT_TRUE(ReadWholeFile(Storage() + "resume.pdf") == content);
  EXPECT_FALSE(std::filesystem::exists(Storage() + "resume(1).pdf"));
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientInteropTest,
                         ::testing::Values(Client{"ftplib", "python3"}, Client{"curl", "curl"},
                                           Client{"lftp", "lftp"}),
                         [](const auto& info) { return info.param.name; });

// ftplib's abort sends ABOR as urgent data and takes the first reply; the
// aborted RETR's 426 follows, and the session goes on.
TEST_F(InteropTest, FtplibAbortsADownloadAndCarriesOn) {
  const std::optional<std::string> python = FindOnPath("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  // Far more than the socket buffers hold, so the transfer is still running.
  WriteWholeFile(Storage() + "large.pdf", BinaryContent(48 * 1024 * 1024, 4));
  const ToolRun run = Run(*python, {FtplibScript(), std::to_string(port()), "abort", "large.pdf"});
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.output;
  EXPECT_EQ(run.output,
            "abort: 226 Closing data connection.\n"
            "final: 426 Data connection closed abnormally.\n"
            "noop: 200 NOOP Command successful.\n");
}

}  // namespace
}  // namespace qftp::test
