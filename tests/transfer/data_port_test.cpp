// The data-port commands over a real control connection from 127.0.0.1:
// parsing, every refusal with its exact reply, and what a refusal leaves
// for the next transfer.
#include <gtest/gtest.h>

#include <string>

#include "control/errors.h"
#include "platform/net/ipv6_support.h"
#include "support/reply_reader.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

// The whole table runs in one session, so refused and accepted commands follow each other and each
// must still get its own reply.
TEST(DataPortTest, ParsesAndRefusesAsSpecified) {
  // The session runs over IPv4, so the hint offers protocol 1 alone, whether the client named an
  // unknown number or no number.
  const std::string mismatch = "522 Network protocol mismatch, use (1)\r\n";
  // PORT sends the port as two numbers, high * 256 + low: 3,255 is 1023 and falls in the reserved
  // range, while 195,100 is 50020 and passes.
  const std::string reserved =
      "504 PORT/EPRT Command disabled for reserved port range (1-1024).\r\n";
  const std::string foreign =
      "504 Data port can only be used by the same IP address used by the control connection.\r\n";
  // The protocols offered depend on the host, so the expected text is chosen at run time; a fixed
  // one would fail on hosts of the other kind.
  const std::string unsupported = platform::HostSupportsIPv6()
                                      ? "522 Network protocol not supported, use (1,2)\r\n"
                                      : "522 Network protocol not supported, use (1)\r\n";
  struct Case {
    std::string line;
    std::string reply;
  };
  // The malformed ports show which check answers. 256,1 would be 65537, too large for a port. 1,-1
  // would come to 255, yet the reply is "Invalid port number" and not the reserved-range one. A
  // missing last number is reported as empty text, and blanks around a number are accepted.
  const Case cases[] = {
      {"PORT 127,0,0,1,195,100", "200 PORT Command successful.\r\n"},
      {"PORT 127,0,0,1,3,255", reserved},
      {"PORT 127,0,0,1,0,1", reserved},
      {"PORT 127,0,0,01,195,100", foreign},  // the address is compared as text
      {"PORT 10,0,0,5,195,100", foreign},
      {"PORT 127,0,0,1,x,1", "500 'x' is not a valid integer value\r\n"},
      {"PORT 127,0,0,1,195", "500 '' is not a valid integer value\r\n"},
      {"PORT 127,0,0,1,195, 7 ", "200 PORT Command successful.\r\n"},
      {"PORT 127,0,0,1,256,1", "500 Invalid port number\r\n"},
      {"PORT 127,0,0,1,1,-1", "500 Invalid port number\r\n"},
      {"EPRT |1|127.0.0.1|6275|", "200 EPRT Command successful.\r\n"},
      {"EPRT !1!127.0.0.1!6275!ignored", "200 EPRT Command successful.\r\n"},
      {"EPRT", "501 Error in parameters to EPRT\r\n"},
      {"EPRT |1|127.0.0.1|70000|", "500 Invalid port number\r\n"},
      {"EPRT |1|127.0.0.1|x|", "500 Invalid port number\r\n"},
      {"EPRT |1||6275|", "500 Invalid IP Address\r\n"},
      {"EPRT |1|127.0.0.1|80|", reserved},
      {"EPRT |1|10.0.0.5|6275|", foreign},
      {"EPRT |3|127.0.0.1|6275|", mismatch},
      {"EPRT |x|127.0.0.1|6275|", mismatch},
      {"EPSV 7", "522 Protocol not supported, use (1)\r\n"},
      {"EPSV x", unsupported},
  };
  TransferServer server;
  LoopbackClient client = server.Login();
  for (const Case& c : cases) EXPECT_EQ(Exchange(client, c.line), c.reply) << c.line;
  // On a host with IPv6, protocol 2 is known but does not fit this IPv4 session, hence the
  // mismatch reply. Without IPv6 this case is left out.
  if (platform::HostSupportsIPv6()) {
    EXPECT_EQ(Exchange(client, "EPSV 2"), mismatch);
  }
}

TEST(DataPortTest, EveryDataPortCommandNeedsLogin) {
  TransferServer server;
  LoopbackClient client = LoopbackClient::Connect(server.Server().BoundPort());
  // Takes the greeting off the connection; otherwise the first Exchange would read it as the reply
  // to PORT.
  ReadReply(client);
  for (const char* line : {"PORT 127,0,0,1,195,100", "EPRT |1|127.0.0.1|6275|", "PASV", "P@SW",
                           "SPSV", "EPSV", "EPSV ALL"}) {
    EXPECT_EQ(Exchange(client, line), "530 Not logged in.\r\n") << line;
  }
}

TEST(DataPortTest, PassiveRepliesAnnounceTheBoundPort) {
  TransferServer server;
  LoopbackClient client = server.Login();
  const std::string pasv = Exchange(client, "PASV");
  // rfind with position 0 can match only at the start, so this is a prefix test. The port after
  // the prefix changes from run to run and cannot be compared as fixed text.
  EXPECT_EQ(pasv.rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u) << pasv;
  EXPECT_TRUE(pasv.ends_with(").\r\n")) << pasv;
  EXPECT_GT(PassivePortOf(pasv), 0);
  // The listener from PASV was never connected to; asking again must still succeed, and so must
  // each later passive command here.
  const std::string epsv = Exchange(client, "EPSV");
  EXPECT_EQ(epsv.rfind("229 Entering Extended Passive Mode (|||", 0), 0u) << epsv;
  EXPECT_TRUE(epsv.ends_with("|)\r\n")) << epsv;
  EXPECT_EQ(Exchange(client, "EPSV 1").substr(0, 4), "229 ");
  const std::string spsv = Exchange(client, "SPSV");
  // SPSV answers with the bare port. The number is parsed from after "227 " and the whole reply
  // rebuilt from it, so any extra text around the number breaks the equality.
  EXPECT_EQ(spsv, "227 " + std::to_string(std::stoi(spsv.substr(4))) + "\r\n");
  EXPECT_EQ(Exchange(client, "P@SW").rfind("227 Entering Passive Mode (", 0), 0u);
}

TEST(DataPortTest, FixedPassivePortRebindsAtOnceAndCollidesAcrossSessions) {
  // Find a free port, then serve passive connections on it.
  std::uint16_t fixed = 0;
  {
    // The inner block ends the probe's life before the server is built, so the probe is not still
    // listening when the server wants the port.
    LoopbackListener probe = LoopbackListener::Listen();
    fixed = probe.Port();
  }
  TransferServer server([fixed](TFTPServer& s) { s.DefaultDataPort = fixed; });
  server.PutFile("/a.txt", "abc");
  LoopbackClient first = server.Login();
  LoopbackClient second = server.Login();
  // Repeating the transfer is the point: from the second round on, PASV has to bind a port that
  // was in use a moment ago.
  for (int round = 0; round < 3; ++round) {
    const std::string reply = Exchange(first, "PASV");
    // ASSERT rather than EXPECT, because the rest of the round connects to this port and makes no
    // sense without a listener there.
    ASSERT_EQ(PassivePortOf(reply), fixed) << reply;
    // While the first session's listener waits, the second cannot bind.
    EXPECT_EQ(Exchange(second, "PASV"),
              "500 Could not bind socket. Address and port are already in use.\r\n");
    // Same text as for PASV but another code: 501 here, 500 there.
    EXPECT_EQ(Exchange(second, "EPSV"),
              "501 Could not bind socket. Address and port are already in use.\r\n");
    // Connecting takes up the first session's waiting listener. The transfer is then read in the
    // order 150, data until close, 226, which leaves nothing unread for the next round.
    LoopbackClient data = LoopbackClient::Connect(fixed);
    EXPECT_EQ(Exchange(first, "RETR a.txt"),
              "150 File status okay; about to open data connection.\r\n");
    EXPECT_EQ(data.ReadUntilClosed(), "abc");
    EXPECT_EQ(ReadReply(first), "226 Closing data connection.\r\n");
  }
}

TEST(DataPortTest, EpsvAllRefusesEveryOtherDataPortCommand) {
  TransferServer server;
  LoopbackClient client = server.Login();
  // Sent in lower case to show that neither the command nor ALL depends on case. The two blanks
  // after 200 belong to the exact reply.
  EXPECT_EQ(Exchange(client, "epsv all"),
            "200  EPSV ALL sent, now only accepting EPSV connections\r\n");
  for (const char* word : {"PASV", "P@SW", "SPSV"}) {
    EXPECT_EQ(Exchange(client, word),
              std::string("501 ") + word + " not allowed after EPSV ALL\r\n");
  }
  EXPECT_EQ(Exchange(client, "PORT 127,0,0,1,195,100"), "501 PORT not allowed after EPSV ALL\r\n");
  EXPECT_EQ(Exchange(client, "EPRT |1|127.0.0.1|6275|"), "501 EPRT not allowed after EPSV ALL\r\n");
  EXPECT_EQ(Exchange(client, "EPSV").substr(0, 4), "229 ");
}

TEST(DataPortTest, RefusedPortMakesTheNextDownloadFailAndListingWaitsForANewPort) {
  TransferServer server;
  server.PutFile("/a.txt", "abc");
  LoopbackClient client = server.Login();
  // Sets up a working passive channel first, so the 425 below shows that the refused PORT took it
  // away; the download must not fall back on it.
  Exchange(client, "PASV");
  EXPECT_EQ(Exchange(client, "PORT 127,0,0,1,3,255").substr(0, 4), "504 ");
  EXPECT_EQ(Exchange(client, "RETR a.txt"), "425 Can't open data connection.\r\n");
  // A new passive set-up clears the refusal.
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "RETR a.txt").substr(0, 4), "150 ");
  EXPECT_EQ(data.ReadUntilClosed(), "abc");
  EXPECT_EQ(ReadReply(client), "226 Closing data connection.\r\n");
}

TEST(DataPortTest, PortRangeSettersRefuseBadRanges) {
  // A bare engine with no owner and no sessions is enough, since only the setters are under test.
  TFTPServer server(nullptr);
  EXPECT_THROW(server.SetPASVBoundPortMin(-1), EFTPCannotBeNegative);
  EXPECT_THROW(server.SetPASVBoundPortMax(-1), EFTPCannotBeNegative);
  // Passes because the minimum is still 0. From here both ends are checked against each other, and
  // equal values are refused: the minimum must stay strictly below the maximum.
  server.SetPASVBoundPortMax(100);
  EXPECT_THROW(server.SetPASVBoundPortMin(100), EFTPBoundPortMinLess);
  server.SetPASVBoundPortMin(50);
  EXPECT_THROW(server.SetPASVBoundPortMax(50), EFTPBoundPortMaxGreater);
  // The minimum is still 50 here, so a plain comparison would refuse 0.
  server.SetPASVBoundPortMax(0);  // either end 0: no range, always allowed
  server.SetPASVBoundPortMin(0);
  EXPECT_EQ(server.PASVBoundPortMin(), 0);
  EXPECT_EQ(server.PASVBoundPortMax(), 0);
}

}  // namespace
}  // namespace qftp::test
