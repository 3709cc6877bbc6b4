// Who did what, as the activity log tells it: sessions over real sockets log
// in, make folders, upload, download and delete, and every line carries the
// time, the client's address and, once given, the user name, never a
// password.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/pattern_match.h"
#include "support/program_process.h"
#include "support/reply_reader.h"
#include "support/served_program.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoggedPassword = "pw-Sesame-77";

// Every line logged so far, waiting (bounded) until there are `count`.
std::vector<std::string> LinesOnceThere(const RecordingLog& log, std::size_t count) {
  WaitUntil([&] { return log.Logged().size() >= count; });
  return log.Logged();
}

TEST(WhoDidWhatTest, NamedSessionLogsEachActionWithAddressAndUser) {
  FormOptions options;
  options.password = kLoggedPassword;
  FormFixture fixture(options);
  const std::string root = fixture.Root().Path();
  {
    LoopbackClient client = fixture.Connect();
    EXPECT_EQ(Exchange(client, "USER carol"), "331 User name okay, need password.\r\n");
    EXPECT_EQ(Exchange(client, "PASS pw-wrong-guess"), "530 Not logged in.\r\n");
    EXPECT_EQ(Exchange(client, std::string("PASS ") + kLoggedPassword),
              "230 User logged in, proceed.\r\n");
    // The reply texts are pinned elsewhere; here only that the action succeeded.
    EXPECT_TRUE(Exchange(client, "MKD new/inner").starts_with("257 "));

    LoopbackClient upload = OpenPassive(client);
    EXPECT_EQ(Exchange(client, "STOR a.txt"), kOpening);
    upload.Send("twelve bytes");
    upload.Close();
    EXPECT_EQ(ReadReply(client), kClosing);

    LoopbackClient download = OpenPassive(client);
    EXPECT_EQ(Exchange(client, "RETR a.txt"), kOpening);
    EXPECT_EQ(download.ReadUntilClosed(), "twelve bytes");
    EXPECT_EQ(ReadReply(client), kClosing);

    EXPECT_TRUE(Exchange(client, "DELE a.txt").starts_with("250 "));
    EXPECT_EQ(Exchange(client, "QUIT"), "221 Goodbye.\r\n");
    EXPECT_TRUE(client.WaitClosed());
  }
  const std::vector<std::string> expected = {
      LoggedBy("", "connected"),
      LoggedBy("carol", "Wrong or no password!"),
      LoggedBy("carol", "Logged in"),
      LoggedBy("carol", "Folder made: " + root + "new/inner"),
      LoggedBy("carol", "File saved: " + root + "a.txt"),
      LoggedBy("carol", "Upload complete: " + root + "a.txt, 12 bytes"),
      LoggedBy("carol", "Download complete: " + root + "a.txt, 12 bytes"),
      LoggedBy("carol", "Deleted: " + root + "a.txt"),
      LoggedBy("", "disonnected"),
  };
  EXPECT_EQ(LinesOnceThere(fixture.Log(), expected.size()), expected);
  EXPECT_EQ(fixture.Log().CountContaining("pw-"), 0u);
}

// Anonymous logins are logged with the name given; the e-mail address they
// send as their password is not.
TEST(WhoDidWhatTest, AnonymousLoginIsLoggedWithoutItsPassword) {
  FormFixture fixture;
  {
    LoopbackClient client = fixture.Connect();
    EXPECT_EQ(Exchange(client, "USER Anonymous"),
              "331 Anonymous login OK, send e-mail as password.\r\n");
    EXPECT_EQ(Exchange(client, "PASS visitor@example.org"),
              "230 Anonymous user logged in, proceed.\r\n");
    EXPECT_EQ(Exchange(client, "QUIT"), "221 Goodbye.\r\n");
    EXPECT_TRUE(client.WaitClosed());
  }
  const std::vector<std::string> expected = {
      LoggedBy("", "connected"), LoggedBy("Anonymous", "Logged in"), LoggedBy("", "disonnected")};
  EXPECT_EQ(LinesOnceThere(fixture.Log(), expected.size()), expected);
  EXPECT_EQ(fixture.Log().CountContaining("visitor"), 0u);
}

// A download the client cuts short says how far it got and why (on the
// program, which a reset data connection must not end).
TEST(WhoDidWhatTest, DownloadCutShortIsLoggedIncomplete) {
  SKIP_WITHOUT_PROGRAM();
  ServedProgram served(ProgramPath());
  const std::string path = served.folder().Path() + "big.bin";
  served.folder().WriteFile("big.bin");
  fs::resize_file(path, 64u << 20);
  LoopbackClient client = served.Login();
  LoopbackClient download = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "RETR big.bin"), kOpening);
  download.ReadExactly(1000);
  download.Reset();
  EXPECT_EQ(served.NextReply(client), kAbnormal);
  const std::string head = " 127.0.0.1 user \"bob\" Download incomplete: " + path + ", ";
  std::string line;
  EXPECT_TRUE(WaitUntil([&] {
    served.program().ReadLine(ProgramProcess::Stream::kOut, std::chrono::milliseconds(10));
    std::istringstream lines(served.program().Transcript(ProgramProcess::Stream::kOut));
    for (std::string printed; std::getline(lines, printed);) {
      if (printed.find(head) != std::string::npos) line = printed;
    }
    return !line.empty();
  }));
  const std::size_t at = line.find(head);
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(MatchesPattern(line.substr(0, at), R"(\d\d:\d\d:\d\d)")) << line;
  EXPECT_TRUE(MatchesPattern(line.substr(at + head.size()), R"(\d+ bytes sent \(.+\))")) << line;
  EXPECT_EQ(served.CountContaining("Download complete"), 0);
  EXPECT_TRUE(served.Stop());
}

}  // namespace
}  // namespace qftp::test
