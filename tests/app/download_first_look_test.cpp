// A stored file goes out in large pieces without passing through the
// program; STAT and ABOR sent together with its RETR are still answered
// before the download ends, also when the whole file fits in the socket's
// buffers and the sender never has to wait. The client reads no data until
// it has the answer, so the order of the replies cannot depend on timing.
#include <gtest/gtest.h>

#include <string>

#include "support/byte_pattern.h"
#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/reply_reader.h"
#include "support/transfer_replies.h"

namespace qftp::test {
namespace {

// One byte, the size that showed the fault, and more than one piece.
class DownloadFirstLookTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DownloadFirstLookTest, StatSentWithRetrIsAnsweredBeforeTheData) {
  FormFixture form;
  const std::string contents = Pattern(GetParam());
  form.Root().WriteFile("scan.pdf", contents);
  LoopbackClient client = form.ConnectLoggedIn();
  LoopbackClient data = OpenPassive(client);
  client.Send("RETR scan.pdf\r\nSTAT\r\nNOOP\r\n");
  EXPECT_EQ(ReadReply(client), kOpening);
  EXPECT_EQ(ReadReply(client), "211 End of Status\r\n");
  EXPECT_EQ(data.ReadUntilClosed(), contents);
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadReply(client), kNoop);
}

TEST_P(DownloadFirstLookTest, AbortSentWithRetrStopsItBeforeTheData) {
  FormFixture form;
  form.Root().WriteFile("scan.pdf", Pattern(GetParam()));
  LoopbackClient client = form.ConnectLoggedIn();
  LoopbackClient data = OpenPassive(client);
  client.Send("RETR scan.pdf\r\nABOR\r\nNOOP\r\n");
  EXPECT_EQ(ReadReply(client), kOpening);
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadReply(client), kAbnormal);
  EXPECT_EQ(ReadReply(client), kNoop);
  EXPECT_EQ(data.ReadUntilClosed(), "") << "nothing was sent";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadFirstLookTest,
                         ::testing::Values(1, 300000, 3 * 1024 * 1024 + 5));

}  // namespace
}  // namespace qftp::test
