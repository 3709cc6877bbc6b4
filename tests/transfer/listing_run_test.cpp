// The owner hears when each listing command starts and ends: once for each,
// the end only after the listing's transfer is over, failures included, so
// that memory a listing still uses is never taken for free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "listing/list_output.h"
#include "support/data_client.h"
#include "support/reply_reader.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

// Each engine callback appends one entry to a shared event list, and the tests drive one logged-in
// client and compare that list with the run they expect. Comparing whole vectors checks order and
// count together, so a second end or a missing start fails. TakeEvents empties the list, so a
// check sees only what came after the one before.
class ListingRunTest : public ::testing::Test {
 protected:
  ListingRunTest()
      : server_([this](TFTPServer& server) {
          server.OnListingStarted = [this] { Record("started"); };
          server.OnListingEnded = [this] { Record("ended"); };
          server.OnListDirectory = [this](TFTPServerContext&, const std::string& path,
                                          TFTPListOutput&, const std::string&, const std::string&) {
            // Recorded before the throw, so a failing listing leaves the same three events as one
            // that succeeds.
            Record("listed " + path);
            if (failing_) throw std::runtime_error("Folder unreadable");
          };
        }),
        client_(server_.Login()) {}

  void Record(const std::string& event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // The events so far, forgotten.
  std::vector<std::string> TakeEvents() {
    const std::lock_guard lock(mutex_);
    // Taking and clearing under one lock means no event can slip in between and be lost.
    return std::exchange(events_, {});
  }
  // The previous command has run to its end, its listing run included.
  void AwaitCommandEnd() {
    EXPECT_EQ(Exchange(client_, "NOOP"), "200 NOOP Command successful.\r\n");
  }

  // The handlers use these first three members, so they are declared before server_: built before
  // it and destroyed after it. client_ comes last because its login needs the server.
  std::mutex mutex_;
  std::vector<std::string> events_;   // guarded by mutex_
  std::atomic<bool> failing_{false};  // set between commands
  TransferServer server_;
  LoopbackClient client_;
};

const std::vector<std::string> kWholeRun = {"started", "listed /", "ended"};

TEST_F(ListingRunTest, AListingOverTheDataConnectionRunsUntilItsTransferIsOver) {
  struct Case {
    const char* line;
    const char* preliminary;
    const char* body;
  };
  for (const Case& test : std::vector<Case>{
           {"LIST", "125 Opening ASCII mode data connection for /bin/ls.\r\n", "total 0\r\n"},
           {"NLST", "125 Opening ASCII mode data connection for file list.\r\n", ""},
           {"MLSD", "125 File status okay; about to open data connection.\r\n", ""}}) {
    const std::uint16_t port = PassivePortOf(Exchange(client_, "PASV"));
    // Built and announced, the data connection not yet made: still running.
    EXPECT_EQ(Exchange(client_, test.line), test.preliminary) << test.line;
    // Read without AwaitCommandEnd: the command still waits for its data connection, so a NOOP
    // would not be answered yet. Taking the events here leaves only the end for the later check.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"started", "listed /"})) << test.line;
    LoopbackClient data = LoopbackClient::Connect(port);
    EXPECT_EQ(data.ReadUntilClosed(), test.body) << test.line;
    EXPECT_EQ(ReadReply(client_), "226 Closing data connection.\r\n") << test.line;
    AwaitCommandEnd();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ended"}) << test.line;
  }
}

TEST_F(ListingRunTest, EveryStartedListingEndsOnce) {
  struct Case {
    const char* line;
    bool passive;  // a passive data connection is prepared first
    bool failing;  // the list handler fails
    std::string reply;
    std::vector<std::string> events;
  };
  // The rows expecting 425 come before those that send PASV, so no listener prepared for another
  // row can be left over for them. The failing MLSD needs its listener: without one, MLSD is
  // refused before the list handler is called, as the empty event list of its 425 row shows.
  const std::vector<Case> cases = {
      {"MLST", false, false, "250-Begin\r\n250 End\r\n", kWholeRun},
      {"STAT -l", false, false,
       "213-File status okay; about to open data connection.\r\ntotal 0\r\n213 End of Status\r\n",
       kWholeRun},
      // Built before the missing data connection is noticed.
      {"LIST", false, false, "425 Can't open data connection.\r\n", kWholeRun},
      {"MLSD", false, false, "425 Can't open data connection.\r\n", {}},
      {"LIST", true, true, "450 Requested action aborted: local error in processing.\r\n",
       kWholeRun},
      {"MLSD", true, true, "550 Requested action aborted: local error in processing.\r\n",
       kWholeRun},
      {"MLST", false, true, "550 Requested action aborted: local error in processing.\r\n",
       kWholeRun},
      {"STAT -l", false, true, "450 Requested action aborted: local error in processing.\r\n",
       kWholeRun},
  };
  for (const Case& test : cases) {
    const std::string name = std::string(test.line) + (test.failing ? " failing" : "");
    if (test.passive) Exchange(client_, "PASV");
    // The previous round finished with AwaitCommandEnd, so no listing is still running that could
    // pick up the new value.
    failing_ = test.failing;
    EXPECT_EQ(Exchange(client_, test.line), test.reply) << name;
    AwaitCommandEnd();
    EXPECT_EQ(TakeEvents(), test.events) << name;
  }
}

TEST(ListingRunLoginTest, NoRunBeforeLogin) {
  // Declared before the server, whose handler holds a reference to it. It is a plain int, read
  // only once the server has been told to stop.
  int runs = 0;
  TransferServer server([&](TFTPServer& engine) {
    engine.OnListingStarted = [&] { ++runs; };
    engine.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput&,
                                const std::string&, const std::string&) {};
  });
  LoopbackClient client = LoopbackClient::Connect(server.Server().BoundPort());
  // Takes the greeting, which would otherwise be read as the reply to the first LIST.
  ReadReply(client);
  for (const char* line : {"LIST", "NLST", "MLSD", "MLST"}) {
    EXPECT_EQ(Exchange(client, line), "530 Not logged in.\r\n") << line;
  }
  EXPECT_EQ(Exchange(client, "QUIT").substr(0, 4), "221 ");
  server.Server().SetActive(false);
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace qftp::test
