// What an upload whose data ended in order leaves, however the client goes
// on: every byte stays on disk; QUIT or ABOR after the data complete it (the
// post-upload program runs); a control connection that closed without QUIT
// keeps the file for REST + STOR to continue, and starts nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

constexpr int kRounds = 10;

// Waits (bounded) until the file at `path` holds `size` bytes.
bool WaitForSize(const std::string& path, std::uintmax_t size) {
  return WaitUntil([&] {
    std::error_code error;
    return std::filesystem::file_size(path, error) == size && !error;
  });
}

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
  FormOptions options;
  options.post_run = "/bin/true";
  FormFixture form(options);
  const std::string root = form.Root().Path();
  const std::string payload(200 * 1024, 'h');
  std::size_t completed = 0;
  for (const HangUp& hang_up : kHangUps) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(hang_up.name) + ", round " + std::to_string(round));
      const std::string name =
          "up" + std::to_string(&hang_up - kHangUps) + "-" + std::to_string(round) + ".txt";
      LoopbackClient client = form.ConnectLoggedIn();
      LoopbackClient data = OpenPassive(client);
      ASSERT_EQ(Exchange(client, "STOR " + name), kOpening);
      data.Send(payload);
      ASSERT_TRUE(WaitForSize(root + name, payload.size()));
      hang_up.end(client, data);
      if (hang_up.replies) {
        std::string replies;
        while (replies.size() < std::string(hang_up.replies).size()) replies += client.ReadLine();
        EXPECT_EQ(replies, hang_up.replies);
      }
      const std::string size = std::to_string(payload.size());
      if (hang_up.completed) {
        ++completed;
        EXPECT_TRUE(form.Log().WaitFor("Upload complete: " + root + name + ", " + size + " bytes"));
      } else {
        EXPECT_TRUE(form.Log().WaitFor("Upload incomplete: " + root + name + ", " + size +
                                       " bytes kept (the control connection closed)"));
      }
      EXPECT_EQ(ReadFile(root + name), payload);
      if (hang_up.completed) continue;

      // The client comes back and sends the rest.
      LoopbackClient again = form.ConnectLoggedIn();
      EXPECT_EQ(Exchange(again, "REST " + size),
                "350 Requested file action pending further information.\r\n");
      LoopbackClient rest = OpenPassive(again);
      EXPECT_EQ(Exchange(again, "STOR " + name), kOpening);
      rest.Send("the rest");
      rest.Close();
      EXPECT_EQ(ReadReply(again), kClosing);
      ++completed;
      EXPECT_EQ(ReadFile(root + name), payload + "the rest");
    }
  }
  // The program ran for each completed upload, and for nothing else.
  EXPECT_TRUE(form.Log().WaitFor("Execute /bin/true", completed));
  EXPECT_EQ(form.Log().CountContaining("Execute "), completed);
}

}  // namespace
}  // namespace qftp::test
