// The directory and file-name commands over a real control connection,
// against a bare engine whose events record the paths they receive: the
// processed paths the events get, the exact replies, the refusals before
// login, and what a raising event leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "control/errors.h"
#include "control/ftp_server.h"
#include "support/form_fixture.h"
#include "support/loopback_client.h"

namespace qftp {
namespace {

using test::Exchange;
using test::LoopbackClient;
using test::ReadReply;

// A user named "cd=<dir>" starts its session in <dir>: the login handler may
// set CurrentDirectory, as the program's window does for named sessions. The
// cases below also cover directories the program never uses (".", "./sub"):
// the engine's path rules hold for any.
constexpr std::string_view kDirPrefix = "cd=";

struct EventCall {
  std::string event;
  std::string path;
  bool operator==(const EventCall&) const = default;
};

class RecordingServer {
 public:
  RecordingServer() {
    server_.DefaultPort = 0;
    server_.BindAddress = "127.0.0.1";
    server_.OnUserLogin = [](TFTPServerContext& session, const std::string& user,
                             const std::string& /*password*/, bool& accepted) {
      accepted = true;
      if (user.starts_with(kDirPrefix))
        session.Paths.CurrentDirectory = user.substr(kDirPrefix.size());
    };
    // Each event raises with the message the program's own handler uses for
    // that failure; a raising change handler also alters the path first, to
    // show that a failed change leaves CurrentDirectory alone.
    server_.OnChangeDirectory = [this](TFTPServerContext&, std::string& directory) {
      Record("change", directory);
      if (!raise_) return;
      directory = "/altered-by-handler";
      throw EngineError("Directory refused");
    };
    server_.OnMakeDirectory = [this](TFTPServerContext&, std::string& directory) {
      Record("make", directory);
      if (raise_) throw EngineError("Unable to create directory");
    };
    server_.OnRemoveDirectory = [this](TFTPServerContext&, std::string& directory) {
      Record("remove", directory);
      if (raise_) throw EngineError("Unable to remove directory");
    };
    server_.OnDeleteFile = [this](TFTPServerContext&, const std::string& path) {
      Record("delete", path);
      if (raise_) throw EngineError("File not found.");
    };
    server_.SetActive(true);
  }
  ~RecordingServer() { server_.SetActive(false); }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  LoopbackClient Connect() {
    LoopbackClient client = LoopbackClient::Connect(server_.BoundPort());
    EXPECT_EQ(ReadReply(client), "220 FTP Server ready.\r\n");
    return client;
  }

  // A client logged in with CurrentDirectory `directory`.
  LoopbackClient LoginAt(const std::string& directory) {
    LoopbackClient client = Connect();
    EXPECT_EQ(Exchange(client, "USER " + std::string(kDirPrefix) + directory),
              "331 User name okay, need password.\r\n");
    EXPECT_EQ(Exchange(client, "PASS x"), "230 User logged in, proceed.\r\n");
    return client;
  }

  // Every event call since the last Take(), in order.
  std::vector<EventCall> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  void set_raise(bool raise) { raise_ = raise; }

 private:
  void Record(std::string event, std::string path) {
    const std::lock_guard lock(mutex_);
    calls_.push_back({std::move(event), std::move(path)});
  }

  TFTPServer server_{RegisterFtpCommands};
  std::atomic<bool> raise_{false};
  std::mutex mutex_;
  std::vector<EventCall> calls_;
};

std::string WorkingDirectoryReply(int code, const std::string& directory) {
  return std::to_string(code) + " \"" + directory + "\" is working directory.\r\n";
}

TEST(DirectoryCommandsTest, EventsReceiveProcessedPaths) {
  struct Case {
    std::string current;
    std::string line;
    std::string event;
    std::string path;
  };
  const Case cases[] = {
      {"/", "CWD sub/", "change", "/sub"},
      {".", "CWD sub", "change", "./sub"},
      {"/a/b", "CWD ..", "change", "/a/"},
      {"/", "CWD ..", "change", "/"},
      {"/a", "CWD b\\c", "change", "/a/b/c"},
      {"/a", "CWD /x/../y", "change", "/y"},
      {"./sub", "CDUP", "change", "./"},
      {"/a/b", "CDUP", "change", "/a/"},
      {"/", "MKD new/", "make", "/new"},
      {"/a", "MKD", "make", "/"},
      {".", "DELE f.txt", "delete", "./f.txt"},
      {"/a", "DELE ./f.txt", "delete", "/a/./f.txt"},
      {"", "DELE ../f.txt", "delete", "/f.txt"},
      // Edge cases: no climbing above the top, runs of "/", "." kept, "..x".
      {"/", "CWD ../..", "change", ""},
      {"/", "CWD //x", "change", "/x"},
      {"/", "CWD /x", "change", "/x"},
      {"/", "CWD a/./b", "change", "/a/./b"},
      {"/a", "CWD ..x", "change", "/x"},
      {"/a", "CWD .", "change", "/a"},
      {"/a", "CWD", "change", "/"},
      {"/a", "DELE", "delete", "/a/"},
      // The X forms and RMD take the same roads.
      {"/a/b", "XCWD ..\\", "change", "/a/"},
      {"/a/b", "XCUP", "change", "/a/"},
      {"/a", "XMKD b/", "make", "/a/b"},
      {"/a", "RMD b\\", "remove", "/a/b"},
      {"/a", "XRMD", "remove", "/"},
  };
  RecordingServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE("current=\"" + c.current + "\" line=" + c.line);
    LoopbackClient client = server.LoginAt(c.current);
    const std::string reply = Exchange(client, c.line);
    EXPECT_EQ(reply.substr(0, 1), "2") << reply;
    EXPECT_EQ(server.Take(), std::vector<EventCall>({{c.event, c.path}}));
    // The engine keeps what the change event accepted.
    const std::string kept = c.event == "change" ? c.path : c.current;
    EXPECT_EQ(Exchange(client, "PWD"), WorkingDirectoryReply(257, kept));
  }
}

TEST(DirectoryCommandsTest, RepliesAfterLogin) {
  struct Step {
    std::string line;
    std::string reply;
  };
  const Step steps[] = {
      {"PWD", WorkingDirectoryReply(257, "/a/b")},
      {"XPWD", WorkingDirectoryReply(257, "/a/b")},
      {"CDUP", WorkingDirectoryReply(250, "/a/")},
      {"XCUP", WorkingDirectoryReply(250, "/")},
      {"CWD sub", "250 CWD Command successful.\r\n"},
      {"XCWD in", "250 XCWD Command successful.\r\n"},
      {"PWD", WorkingDirectoryReply(257, "/sub/in")},
      {"MKD new", "257 \"/sub/in/new\" created.\r\n"},
      {"XMKD ./new/", "257 \"/sub/in/new\" created.\r\n"},
      {"MKD /top", "257 \"/top\" created.\r\n"},
      {"RMD old", "250 Requested file action okay, completed.\r\n"},
      {"XRMD old", "250 Requested file action okay, completed.\r\n"},
      {"DELE f.txt", "250 Requested file action okay, completed.\r\n"},
      // No rename event is assigned.
      {"RNFR a", "550 \"RNFR\" Command not implemented.\r\n"},
      {"RNTO b", "550 \"RNTO\" Command not implemented.\r\n"},
  };
  RecordingServer server;
  LoopbackClient client = server.LoginAt("/a/b");
  for (const Step& step : steps) {
    EXPECT_EQ(Exchange(client, step.line), step.reply) << step.line;
  }
}

TEST(DirectoryCommandsTest, DirectoryNameWithDoubleQuoteIsReturnedUnchanged) {
  RecordingServer server;
  LoopbackClient client = server.LoginAt("/say \"hi\"");
  EXPECT_EQ(Exchange(client, "PWD"), "257 \"/say \"hi\"\" is working directory.\r\n");
  EXPECT_EQ(Exchange(client, "XPWD"), "257 \"/say \"hi\"\" is working directory.\r\n");
  // A new folder's name is quoted as RFC 959 asks: its quotes doubled.
  EXPECT_EQ(Exchange(client, "MKD \"x\""), "257 \"/say \"\"hi\"\"/\"\"x\"\"\" created.\r\n");
}

TEST(DirectoryCommandsTest, RefusedBeforeLoginWithoutRaisingEvents) {
  const char* const kNeedLogin[] = {"CWD sub", "XCWD sub", "CDUP",    "XCUP",
                                    "PWD",     "XPWD",     "MKD new", "XMKD new",
                                    "RMD old", "XRMD old", "RNFR a",  "RNTO b"};
  RecordingServer server;
  LoopbackClient client = server.Connect();
  for (const char* line : kNeedLogin) {
    EXPECT_EQ(Exchange(client, line), "530 Not logged in.\r\n") << line;
  }
  EXPECT_EQ(Exchange(client, "DELE x"), "550 Requested file action not taken.\r\n");
  // A name given but no password yet is still not logged in.
  EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(Exchange(client, "CWD sub"), "530 Not logged in.\r\n");
  EXPECT_EQ(Exchange(client, "DELE x"), "550 Requested file action not taken.\r\n");
  EXPECT_TRUE(server.Take().empty());
}

TEST(DirectoryCommandsTest, RaisingEventGivesTheExceptionReplyAndKeepsTheDirectory) {
  struct Case {
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"CWD sub", "550 Directory refused\r\n"},
      {"XCWD sub", "550 Directory refused\r\n"},
      {"CDUP", "550 Directory refused\r\n"},
      {"XCUP", "551 Directory refused\r\n"},
      {"MKD new", "550 Unable to create directory\r\n"},
      {"XMKD new", "551 Unable to create directory\r\n"},
      {"RMD old", "550 Unable to remove directory\r\n"},
      {"XRMD old", "551 Unable to remove directory\r\n"},
      {"DELE f.txt", "550 File not found.\r\n"},
  };
  RecordingServer server;
  LoopbackClient client = server.LoginAt("/a/b");
  server.set_raise(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Exchange(client, c.line), c.reply);
    EXPECT_EQ(server.Take().size(), 1u);
    EXPECT_EQ(Exchange(client, "PWD"), WorkingDirectoryReply(257, "/a/b"));
  }
}

}  // namespace
}  // namespace qftp
