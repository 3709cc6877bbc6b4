// The TLS negotiation commands on a server without TLS: exact refusals
// before and after login, a session that goes on in clear, and a prepared
// data channel that CPSV leaves alone.
#include <gtest/gtest.h>

#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"

namespace qftp::test {
namespace {

const Exchanged kRefusals[] = {
    {"AUTH TLS", "500 'AUTH TLS': command not understood.\r\n"},
    {"AUTH SSL", "500 'AUTH SSL': command not understood.\r\n"},
    // The first word is shown upper-cased, the mechanism as sent.
    {"auth tls-c", "500 'AUTH tls-c': command not understood.\r\n"},
    {"ccc", "500 'ccc': command not understood.\r\n"},
    {"PBSZ 0", "500 'PBSZ 0': command not understood.\r\n"},
    {"PROT P", "550 \"PROT\" Command not implemented.\r\n"},
    {"PROT", "550 \"PROT\" Command not implemented.\r\n"},
    {"SSCN ON", "550 \"SSCN\" Command not implemented.\r\n"},
    {"CPSV", "500 'CPSV': command not understood.\r\n"},
    {"CCC", "500 'CCC': command not understood.\r\n"},
};

TEST(TlsNegotiationTest, RefusedBeforeLoginAndTheSessionGoesOnInClear) {
  FormFixture form;
  LoopbackClient client = form.Connect();
  for (const Exchanged& c : kRefusals) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;
  EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(Exchange(client, "PASS "), "230 User logged in, proceed.\r\n");
}

TEST(TlsNegotiationTest, RefusedAfterLoginAndCpsvLeavesThePassiveChannel) {
  FormFixture form;
  form.Root().WriteFile("report.txt", "plain bytes");
  LoopbackClient client = form.ConnectLoggedIn();
  for (const Exchanged& c : kRefusals) EXPECT_EQ(Exchange(client, c.send), c.reply) << c.send;

  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "CPSV"), "500 'CPSV': command not understood.\r\n");
  EXPECT_EQ(Exchange(client, "PROT P"), "550 \"PROT\" Command not implemented.\r\n");
  EXPECT_EQ(Exchange(client, "RETR report.txt").substr(0, 4), "150 ");
  EXPECT_EQ(data.ReadUntilClosed(), "plain bytes");
  EXPECT_EQ(ReadReply(client).substr(0, 4), "226 ");
}

}  // namespace
}  // namespace qftp::test
