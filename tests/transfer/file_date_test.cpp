// MDTM on the bare engine: the owner's date event answered with a stub, the
// exact replies for every outcome, the time-setting form refused without
// asking, and the unknown-command answer when nobody dates files.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/errors.h"
#include "support/reply_reader.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

constexpr const char* kMdtmLocalError =
    "550 Requested action aborted: local error in processing.\r\n";

// Dates by processed path; a path ending in ".raise" makes the event throw.
class FileDateTest : public ::testing::Test {
 protected:
  FileDateTest()
      : server_([this](TFTPServer& server) {
          server.OnGetFileDate = [this](TFTPServerContext&, const std::string& path,
                                        std::optional<std::int64_t>& unix_seconds) {
            const std::lock_guard lock(mutex_);
            asked_.push_back(path);
            if (path.ends_with(".raise")) throw EngineError("Disk unreadable");
            const auto date = dates_.find(path);
            if (date != dates_.end()) unix_seconds = date->second;
          };
        }) {}

  std::vector<std::string> Asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

  const std::map<std::string, std::int64_t> dates_ = {
      {"/report.pdf", 1767323045},    // 2026-01-02 03:04:05
      {"/sub/a b.txt", 0},            // the epoch
      {"/before.txt", -1},            // a second before it
      {"/leap.txt", 951782400},       // 2000-02-29 00:00:00
      {"/last.txt", 253402300799},    // 9999-12-31 23:59:59
      {"/beyond.txt", 253402300800},  // year 10000: no four-digit year
      {"/first.txt", -62167219200},   // 0000-01-01 00:00:00
      {"/huge.txt", std::numeric_limits<std::int64_t>::max()},
      {"/20260102030405", 1767323045},  // a name of fourteen digits alone
  };
  std::mutex mutex_;
  std::vector<std::string> asked_;
  // Last: its sessions use the members above.
  TransferServer server_;
};

TEST_F(FileDateTest, RepliesWithTheOwnersUtcTime) {
  const struct {
    std::string line;
    std::string reply;
    std::string asked;  // the path the event gets; empty: not asked
  } cases[] = {
      {"MDTM report.pdf", "213 20260102030405\r\n", "/report.pdf"},
      {"mdtm /report.pdf", "213 20260102030405\r\n", "/report.pdf"},
      {"MDTM sub/a b.txt", "213 19700101000000\r\n", "/sub/a b.txt"},
      {"MDTM before.txt", "213 19691231235959\r\n", "/before.txt"},
      {"MDTM leap.txt", "213 20000229000000\r\n", "/leap.txt"},
      {"MDTM last.txt", "213 99991231235959\r\n", "/last.txt"},
      {"MDTM beyond.txt", kMdtmLocalError, "/beyond.txt"},
      {"MDTM first.txt", "213 00000101000000\r\n", "/first.txt"},
      {"MDTM huge.txt", kMdtmLocalError, "/huge.txt"},
      {"MDTM missing.pdf", "550 File not found.\r\n", "/missing.pdf"},
      {"MDTM", "550 File not found.\r\n", "/"},
      {"MDTM 20260102030405", "213 20260102030405\r\n", "/20260102030405"},
      {"MDTM disk.raise", "550 Disk unreadable\r\n", "/disk.raise"},
      {"MDTM 20260102030405 report.pdf", "550 \"MDTM\" Command not implemented.\r\n", ""},
  };
  LoopbackClient client = server_.Login();
  for (const auto& c : cases) {
    const std::size_t before = Asked().size();
    EXPECT_EQ(Exchange(client, c.line), c.reply) << c.line;
    const std::vector<std::string> asked = Asked();
    if (c.asked.empty()) {
      EXPECT_EQ(asked.size(), before) << c.line;
    } else {
      ASSERT_EQ(asked.size(), before + 1) << c.line;
      EXPECT_EQ(asked.back(), c.asked) << c.line;
    }
  }
  // One reply each: the next exchange reads its own.
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

TEST_F(FileDateTest, NeedsLogin) {
  LoopbackClient client = LoopbackClient::Connect(server_.Server().BoundPort());
  client.ReadLine();  // greeting
  EXPECT_EQ(Exchange(client, "MDTM report.pdf"), "530 Not logged in.\r\n");
  EXPECT_EQ(Exchange(client, "MDTM 20260102030405 report.pdf"), "530 Not logged in.\r\n");
  EXPECT_TRUE(Asked().empty());
}

TEST(FileDateUnservedTest, WithoutTheEventMdtmIsUnknownBeforeAndAfterLogin) {
  TransferServer server;
  LoopbackClient anonymous = LoopbackClient::Connect(server.Server().BoundPort());
  anonymous.ReadLine();  // greeting
  LoopbackClient client = server.Login();
  for (LoopbackClient* session : {&anonymous, &client}) {
    EXPECT_EQ(Exchange(*session, "MDTM report.pdf"),
              "500 'MDTM report.pdf': command not understood.\r\n");
    EXPECT_EQ(Exchange(*session, "NOOP"), "200 NOOP Command successful.\r\n");
  }
}

}  // namespace
}  // namespace qftp::test
