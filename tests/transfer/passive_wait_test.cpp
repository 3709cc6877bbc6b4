// The control connection while a transfer waits for the client's passive
// data connection: ABOR and STAT are answered at once, QUIT ends the wait,
// other commands run after the transfer's final reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "listing/list_output.h"
#include "support/data_client.h"
#include "support/reply_reader.h"
#include "support/session_texts.h"
#include "support/transfer_replies.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

// A bare STAT gets this single reply during a wait, so one ReadReply consumes it.
constexpr const char* kStatus = "211 End of Status\r\n";

// What the client does once the replies of the wait are read.
enum class Then {
  kConnects,     // makes the data connection: the transfer runs to its end
  kLeavesPort,   // the transfer is over: the port is released, the session goes on
  kSeesTheClose  // the session ends
};

// One row of the table, filled by position, so the order of the fields matters. The last two have
// defaults because rows that make no data connection stop at the field before them.
struct WaitCase {
  const char* name;
  const char* transfer;
  const char* preliminary;
  // Written to the socket as it stands, so each command brings its own CRLF and one string may
  // hold several.
  const char* sent;  // during the wait
  // Read before the data connection is made. When the transfer goes on, a queued command's reply
  // belongs in after_data: for NOOP followed by STAT, this list holds kStatus alone and after_data
  // holds kClosing, then kNoop.
  std::vector<std::string> replies;
  Then then;
  const char* data = "";  // kConnects: expected download, or the upload to send
  std::vector<std::string> after_data = {};
};

class PassiveWaitTest : public ::testing::TestWithParam<WaitCase> {};

// Each row gets its own server and session. The test prepares a passive port, starts a transfer,
// leaves the port unconnected, sends the row's commands and reads the replies due during the wait.
// The switch then checks how the wait ended.
TEST_P(PassiveWaitTest, AnswersTheControlConnectionWhileWaiting) {
  const WaitCase& c = GetParam();
  TransferServer server([](TFTPServer& s) {
    // One entry is enough to tell a real listing from an empty one: NLST must deliver exactly
    // a.txt and a line end.
    s.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput& listing,
                           const std::string&,
                           const std::string&) { listing.Add().SetName("a.txt"); };
  });
  server.PutFile("/f.bin", kServed);
  LoopbackClient client = server.Login();
  const std::uint16_t port = PassivePortOf(Exchange(client, "PASV"));
  // Once the preliminary reply is read and nobody has connected to the port, the commands sent
  // next fall within the wait.
  EXPECT_EQ(Exchange(client, c.transfer), c.preliminary);
  client.Send(c.sent);
  for (const std::string& reply : c.replies) EXPECT_EQ(ReadReply(client), reply);

  switch (c.then) {
    case Then::kConnects: {
      // Connecting only now proves that the replies above did not depend on the data connection.
      LoopbackClient data = LoopbackClient::Connect(port);
      const bool upload = std::string(c.transfer).starts_with("STOR");
      if (upload) {
        data.Send(c.data);
        // In FTP's stream mode the closed connection marks the end of the file, so the final reply
        // read below depends on it.
        data.Close();
      } else {
        EXPECT_EQ(data.ReadUntilClosed(), c.data);
      }
      for (const std::string& reply : c.after_data) EXPECT_EQ(ReadReply(client), reply);
      if (upload) {
        // Compared after the final reply, when the upload is over.
        EXPECT_EQ(server.FileAt("/up.bin"), c.data);
      }
      // A surplus reply left on the control connection would be read here in place of the NOOP's
      // and fail the comparison.
      EXPECT_EQ(Exchange(client, "NOOP"), kNoop);
      break;
    }
    case Then::kLeavesPort:
      // The ended transfer has used up the listener: connecting throws, the session still answers,
      // and a new transfer without another PASV is refused with no preliminary reply.
      EXPECT_THROW(LoopbackClient::Connect(port), std::runtime_error);
      EXPECT_EQ(Exchange(client, "NOOP"), kNoop);
      EXPECT_EQ(Exchange(client, "RETR f.bin"), "425 Can't open data connection.\r\n");
      break;
    case Then::kSeesTheClose:
      EXPECT_TRUE(client.WaitClosed());
      break;
  }
}

// ABOR gives kClosing and then kAbnormal, while QUIT gives kAbnormal with no kClosing before it.
// In both cases a NOOP sent earlier is answered only after the transfer's replies, and still
// before kGoodbye when QUIT follows it. The lower-case abor and quit check that case does not
// matter. Row names become test names, so GoogleTest needs them unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, PassiveWaitTest,
                         ::testing::Values(WaitCase{"AborEndsADownload",
                                                    "RETR f.bin",
                                                    kOpening,
                                                    "ABOR\r\n",
                                                    {kClosing, kAbnormal},
                                                    Then::kLeavesPort},
                                           WaitCase{"AborEndsAListing",
                                                    "NLST",
                                                    kNames,
                                                    "abor\r\n",
                                                    {kClosing, kAbnormal},
                                                    Then::kLeavesPort},
                                           WaitCase{"AborEndsAnUploadThenQueuedCommandsRun",
                                                    "STOR up.bin",
                                                    kOpening,
                                                    "NOOP\r\nABOR\r\n",
                                                    {kClosing, kAbnormal, kNoop},
                                                    Then::kLeavesPort},
                                           WaitCase{"StatIsAnsweredAndTheDownloadGoesOn",
                                                    "RETR f.bin",
                                                    kOpening,
                                                    "STAT\r\n",
                                                    {kStatus},
                                                    Then::kConnects,
                                                    kServed,
                                                    {kClosing}},
                                           WaitCase{"StatIsAnsweredAndTheListingGoesOn",
                                                    "NLST",
                                                    kNames,
                                                    "NOOP\r\nSTAT\r\n",
                                                    {kStatus},
                                                    Then::kConnects,
                                                    "a.txt\r\n",
                                                    {kClosing, kNoop}},
                                           WaitCase{"StatIsAnsweredAndTheUploadGoesOn",
                                                    "STOR up.bin",
                                                    kOpening,
                                                    "STAT\r\n",
                                                    {kStatus},
                                                    Then::kConnects,
                                                    "uploaded\r\n",
                                                    {kClosing}},
                                           WaitCase{"QuitEndsADownloadAndTheSession",
                                                    "RETR f.bin",
                                                    kOpening,
                                                    "QUIT\r\n",
                                                    {kAbnormal, kGoodbye},
                                                    Then::kSeesTheClose},
                                           WaitCase{"QuitEndsAListingAndTheSession",
                                                    "NLST",
                                                    kNames,
                                                    "NOOP\r\nquit\r\n",
                                                    {kAbnormal, kNoop, kGoodbye},
                                                    Then::kSeesTheClose}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qftp::test
