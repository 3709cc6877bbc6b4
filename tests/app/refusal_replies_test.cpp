// What a refused download or upload tells the client: the reason in the
// client's own terms (never a storage path or a host's message), and the
// prepared data connection kept for the next command whatever the code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;

TEST(RefusalRepliesTest, SayWhyAndKeepThePreparedDataConnection) {
  FormFixture form;
  const std::string root = form.Root().Path();
  form.Root().WriteFile("ok.pdf", "ok");
  form.Root().WriteFile("old.pdf", "old");
  form.Root().WriteFile("blocker", "a file, not a folder");
  fs::create_directory(root + "folder");
  SetModifiedAgo(root + "old.pdf", std::chrono::minutes(10));

  // Another session's upload, still running: its file is busy.
  LoopbackClient writer = form.ConnectLoggedIn("writer");
  LoopbackClient upload = OpenPassive(writer);
  ASSERT_EQ(Exchange(writer, "STOR busy.pdf"), kOpening);
  upload.Send("half");
  ASSERT_TRUE(WaitUntil([&] { return fs::file_size(root + "busy.pdf") == 4; }));

  const struct {
    std::string line;
    std::string reply;
  } refusals[] = {
      {"RETR missing.pdf", "550 File not found.\r\n"},
      {"RETR folder", "550 File not found.\r\n"},
      {"RETR old.pdf", "550 File is older than five minutes: past the download window.\r\n"},
      {"RETR busy.pdf", kBeingUploaded},
      {"APPE busy.pdf", kBeingUploaded},
      {"STOR nosuch/deeper/a.pdf", "550 Folder not found: /nosuch/deeper.\r\n"},
      {"APPE ./nosuch/a.pdf", "550 Folder not found: /nosuch.\r\n"},
      {"STOR blocker/a.pdf", "550 Folder not found: /blocker.\r\n"},
      {"STOR refused.exe", "550 Requested action aborted: local error in processing.\r\n"},
  };
  LoopbackClient client = form.ConnectLoggedIn();
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.line);
    // Connected at once, as most clients do after PASV.
    LoopbackClient data = OpenPassive(client);
    EXPECT_EQ(Exchange(client, c.line), c.reply);
    // The refusal used no data connection: the next transfer takes it.
    EXPECT_EQ(Exchange(client, "RETR ok.pdf"), kOpening);
    EXPECT_EQ(data.ReadUntilClosed(), "ok");
    EXPECT_EQ(ReadReply(client), kClosing);
  }
  EXPECT_FALSE(fs::exists(root + "nosuch"));
  EXPECT_TRUE(fs::exists(root + "old.pdf"));

  upload.Send(" and done");
  upload.Close();
  EXPECT_EQ(ReadReply(writer), kClosing);
  EXPECT_EQ(ReadFile(root + "busy.pdf"), "half and done");
}

}  // namespace
}  // namespace qftp::test
