// What an upload whose data ended in order leaves, however the client goes
// on, against the real program: every byte stays on disk; QUIT or ABOR after
// the data complete it (the post-upload program runs); a control connection
// that closed without QUIT keeps the file for REST + STOR to continue, and
// starts nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/data_client.h"
#include "support/program_process.h"
#include "support/reply_reader.h"
#include "support/served_program.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

constexpr int kRounds = 10;

// Waits (bounded) until the file at `path` holds `size` bytes.
struct HangUp {
  const char* name;
  // Ends the upload after its data was sent.
  std::function<void(LoopbackClient& client, LoopbackClient& data)> end;
  // The replies the client reads afterwards; null when it reads nothing.
  const char* replies;
  bool completed;
};

const HangUp kHangUps[] = {
    {"control stays open", [](LoopbackClient&, LoopbackClient& data) { data.Close(); }, kClosing,
     true},
    {"QUIT without reading the reply",
     [](LoopbackClient& client, LoopbackClient& data) {
       data.Close();
       client.Send("QUIT\r\n");
       client.Close();
     },
     nullptr, true},
    // Each end is sent once the one before it was acknowledged: ends of two
    // connections can otherwise reach the server in either order (an ABOR or
    // a hang-up seen before the data's end is a real abort).
    {"ABOR after the data",
     [](LoopbackClient& client, LoopbackClient& data) {
       ASSERT_TRUE(data.ShutdownWriteAcknowledged());
       client.Send("ABOR\r\n");
     },
     "226 Closing data connection.\r\n226 ABOR Command successful.\r\n", true},
    {"control closed without QUIT",
     [](LoopbackClient& client, LoopbackClient& data) {
       ASSERT_TRUE(client.ShutdownWriteAcknowledged());
       data.Close();
     },
     nullptr, false},
};

TEST(UploadHangUpTest, DataEndedInOrderKeepsEveryByteAndOnlyAGoodbyeCompletesIt) {
  SKIP_WITHOUT_PROGRAM();
  ServedProgram served(ProgramPath(),
                       "IgnoreExtension=true\nSyncUploads=false\nPostRun=/bin/true\n");
  const std::string root = served.folder().Path();
  const std::string payload(200 * 1024, 'h');
  const std::string size = std::to_string(payload.size());
  int completed = 0;
  for (const HangUp& hang_up : kHangUps) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(hang_up.name) + ", round " + std::to_string(round));
      const std::string name =
          "up" + std::to_string(&hang_up - kHangUps) + "-" + std::to_string(round) + ".bin";
      LoopbackClient client = served.Login();
      LoopbackClient data = OpenPassive(client);
      ASSERT_EQ(Exchange(client, "STOR " + name), kOpening);
      data.Send(payload);
      ASSERT_TRUE(WaitForSize(root + name, payload.size()));
      hang_up.end(client, data);
      if (hang_up.replies) {
        std::string replies;
        while (replies.size() < std::string(hang_up.replies).size()) {
          replies += served.NextReply(client);
        }
        EXPECT_EQ(replies, hang_up.replies);
      }
      if (hang_up.completed) {
        ++completed;
        EXPECT_TRUE(
            served.WaitForEvent("bob", "Upload complete: " + root + name + ", " + size + " bytes"));
      } else {
        EXPECT_TRUE(served.WaitForEvent("bob", "Upload incomplete: " + root + name + ", " + size +
                                                   " bytes kept (the control connection "
                                                   "closed)"));
      }
      // Compared whole, but only its size printed: a large file in the
      // failure text hides the rest.
      const std::string stored = ReadFile(root + name);
      EXPECT_TRUE(stored == payload) << stored.size() << " bytes stored";
      if (hang_up.completed) continue;

      // The client comes back and sends the rest.
      LoopbackClient again = served.Login();
      EXPECT_EQ(Exchange(again, "REST " + size),
                "350 Requested file action pending further information.\r\n");
      LoopbackClient rest = OpenPassive(again);
      EXPECT_EQ(Exchange(again, "STOR " + name), kOpening);
      rest.Send("the rest");
      rest.Close();
      EXPECT_EQ(served.NextReply(again), kClosing);
      ++completed;
      EXPECT_TRUE(ReadFile(root + name) == payload + "the rest");
    }
  }
  // The program ran for each completed upload, and for nothing else.
  EXPECT_TRUE(served.WaitForLine("Execute /bin/true", completed));
  EXPECT_TRUE(served.Stop());
  served.program().ReadRest(ProgramProcess::Stream::kOut);
  EXPECT_EQ(served.CountContaining("Execute "), completed);
}

}  // namespace
}  // namespace qftp::test
