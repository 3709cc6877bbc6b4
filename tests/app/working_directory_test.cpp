// The working directory a client sees, walked through one named session over
// real sockets: it starts at "/", PWD always names an absolute path, a
// missing folder sends the session back to "/", ".." never climbs above it,
// and uploads and listings from each directory reach the same files below
// the storage root as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/session_texts.h"
#include "support/transfer_replies.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;

const std::string kCwdDone = "250 CWD Command successful.\r\n";

std::string WorkingDirectory(int code, const std::string& directory) {
  return std::to_string(code) + " \"" + directory + "\" is working directory.\r\n";
}

FormOptions WithPassword() {
  FormOptions options;
  options.password = kPassword;
  return options;
}

TEST(WorkingDirectoryTest, NamedSessionWalksAbsolutePaths) {
  FormFixture fixture(WithPassword());
  fs::create_directories(fixture.Root().Path() + "sub/inner");
  struct Step {
    std::string line;
    std::string reply;
    std::string pwd;      // what PWD answers afterwards
    std::string missing;  // the path logged as not available, if any
  };
  const Step steps[] = {
      {"PWD", WorkingDirectory(257, "/"), "/", ""},
      {"CWD sub", kCwdDone, "/sub", ""},
      {"CWD inner", kCwdDone, "/sub/inner", ""},
      {"CWD .", kCwdDone, "/sub/inner", ""},
      {"CDUP", WorkingDirectory(250, "/sub/"), "/sub/", ""},
      {"CWD ..", kCwdDone, "/", ""},
      // At the top ".." stays there, in every spelling.
      {"CDUP", WorkingDirectory(250, "/"), "/", ""},
      {"XCUP", WorkingDirectory(250, "/"), "/", ""},
      {"CWD ..", kCwdDone, "/", ""},
      {"CWD ../..", kCwdDone, "/", ""},
      {"CWD /..", kCwdDone, "/", ""},
      {"CWD /sub", kCwdDone, "/sub", ""},
      // A missing folder is answered as done and leaves the session at the
      // root; the log names the processed path as before.
      {"CWD missing", kCwdDone, "/", "/sub/missing"},
      {"XCWD sub/inner/", "250 XCWD Command successful.\r\n", "/sub/inner", ""},
      {"CWD /nothere", kCwdDone, "/", "/nothere"},
  };
  LoopbackClient client = fixture.ConnectLoggedIn();
  std::size_t missing = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_EQ(Exchange(client, step.line), step.reply);
    EXPECT_EQ(Exchange(client, "PWD"), WorkingDirectory(257, step.pwd));
    if (!step.missing.empty()) {
      ++missing;
      EXPECT_TRUE(fixture.Log().WaitFor(LoggedBy(
          "bob", "Directory " + step.missing + " not available default back to root dir.")));
    }
    EXPECT_EQ(fixture.Log().CountContaining("not available"), missing);
  }
}

// Uploads and listings from each directory land where they did when named
// sessions started at ".": a name relative to the working directory, an
// absolute one from the root.
TEST(WorkingDirectoryTest, TransfersReachTheSameFilesFromEveryDirectory) {
  FormFixture fixture(WithPassword());
  const std::string root = fixture.Root().Path();
  fs::create_directories(root + "sub/inner");
  struct Case {
    std::string cwd;     // the CWD argument before the upload
    std::string stored;  // the STOR argument
    std::string file;    // where the upload lands, below the root
    std::string names;   // NLST of the working directory afterwards
  };
  const Case cases[] = {
      {"/", "a.pdf", "a.pdf", "a.pdf\r\nsub\r\n"},
      {"sub", "a.pdf", "sub/a.pdf", "a.pdf\r\ninner\r\n"},
      {"/sub/inner", "b.pdf", "sub/inner/b.pdf", "b.pdf\r\n"},
      {"..", "/c.pdf", "c.pdf", "a.pdf\r\ninner\r\n"},
      {"/sub", "inner/d.pdf", "sub/inner/d.pdf", "a.pdf\r\ninner\r\n"},
  };
  LoopbackClient client = fixture.ConnectLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE("CWD " + c.cwd + ", STOR " + c.stored);
    EXPECT_EQ(Exchange(client, "CWD " + c.cwd), kCwdDone);
    LoopbackClient data = OpenPassive(client);
    EXPECT_EQ(Exchange(client, "STOR " + c.stored), kOpening);
    data.Send("bytes of " + c.file);
    data.Close();
    EXPECT_EQ(ReadReply(client), kClosing);
    EXPECT_TRUE(fixture.Log().WaitFor(LoggedBy("bob", "File saved: " + root + c.file)));
    EXPECT_TRUE(fs::is_regular_file(root + c.file));

    data = OpenPassive(client);
    EXPECT_EQ(Exchange(client, "NLST"), kNames);
    std::string names = data.ReadUntilClosed();
    EXPECT_EQ(ReadReply(client), kClosing);
    EXPECT_EQ(names, c.names);
  }
  EXPECT_EQ(fixture.Log().CountContaining("not available"), 0u);
}

}  // namespace
}  // namespace qftp::test
