// Passive mode as configured by PassivePorts and PassiveAddress, over real
// loopback connections: sessions sharing one port range at once, the end of
// the range, the random choice of port, another host's connection refused
// and logged, and the address PASV announces behind NAT.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/program_process.h"
#include "support/transfer_replies.h"

namespace qftp {
namespace {

using test::Exchange;
using test::FormFixture;
using test::FormOptions;
using test::kClosing;
using test::kNames;
using test::LoopbackClient;

FormOptions WithPorts(std::uint16_t low, std::uint16_t high) {
  FormOptions options;
  options.passive_ports = {low, high};
  return options;
}

// NLST over a data connection that is already connected.
std::string ListNames(LoopbackClient& control, LoopbackClient& data) {
  EXPECT_EQ(Exchange(control, "NLST"), kNames);
  const std::string names = data.ReadUntilClosed();
  EXPECT_EQ(test::ReadReply(control), kClosing);
  return names;
}

// Two sessions are in passive mode at the same moment, each on its own port
// of the range, and both transfers work; when every port is taken, the next
// set-up is refused with the range named.
TEST(PassivePortRangeTest, SessionsShareTheRangeAtOnce) {
  const std::uint16_t low = test::PickFreePortRange(2);
  const std::uint16_t high = low + 1;
  FormFixture fixture(WithPorts(low, high));
  fixture.Root().WriteFile("a.txt", "x");

  LoopbackClient first = fixture.ConnectLoggedIn();
  LoopbackClient second = fixture.ConnectLoggedIn();
  const std::uint16_t first_port = test::PassivePortOf(Exchange(first, "PASV"));
  const std::uint16_t second_port = test::PassivePortOf(Exchange(second, "PASV"));
  EXPECT_EQ((std::set<std::uint16_t>{first_port, second_port}),
            (std::set<std::uint16_t>{low, high}));

  LoopbackClient third = fixture.ConnectLoggedIn();
  EXPECT_EQ(Exchange(third, "PASV"), "500 Can not bind in port range (" + std::to_string(low) +
                                         " - " + std::to_string(high) + ")\r\n");

  LoopbackClient first_data = LoopbackClient::Connect(first_port);
  LoopbackClient second_data = LoopbackClient::Connect(second_port);
  EXPECT_EQ(ListNames(second, second_data), "a.txt\r\n");
  EXPECT_EQ(ListNames(first, first_data), "a.txt\r\n");

  // A port comes free with its transfer.
  LoopbackClient third_data = test::OpenPassive(third);
  EXPECT_EQ(ListNames(third, third_data), "a.txt\r\n");
}

// Each set-up starts its search at a random port of the range, so that a
// host watching the range cannot tell which port the next one gets: the
// first port of a session is not always the same (ten alike happen once in
// 5 * 10^11 runs), and every port stays in the range.
TEST(PassivePortRangeTest, SetUpsGetRandomPortsOfTheRange) {
  constexpr std::uint16_t kCount = 20;
  const std::uint16_t low = test::PickFreePortRange(kCount);
  const std::uint16_t high = low + kCount - 1;
  FormFixture fixture(WithPorts(low, high));
  std::set<std::uint16_t> first_ports;
  for (int session = 0; session < 10; ++session) {
    LoopbackClient control = fixture.ConnectLoggedIn();
    for (int set_up = 0; set_up < 5; ++set_up) {
      const std::uint16_t port = test::PassivePortOf(Exchange(control, "PASV"));
      EXPECT_GE(port, low);
      EXPECT_LE(port, high);
      if (set_up == 0) first_ports.insert(port);
    }
  }
  EXPECT_GT(first_ports.size(), 1u);
}

// A connection to the passive port from another host is closed at once and
// logged; the client, connecting after it, still gets its listing.
TEST(PassiveStrangerTest, ARefusedStrangerIsLoggedAndTheClientIsServed) {
  FormFixture fixture;
  fixture.Root().WriteFile("a.txt", "x");
  LoopbackClient control = fixture.ConnectLoggedIn();
  const std::uint16_t port = test::PassivePortOf(Exchange(control, "PASV"));
  LoopbackClient stranger = LoopbackClient::ConnectFrom("127.0.0.2", port);
  EXPECT_EQ(Exchange(control, "NLST"), kNames);
  EXPECT_TRUE(stranger.WaitClosed());
  LoopbackClient data = LoopbackClient::Connect(port);
  EXPECT_EQ(data.ReadUntilClosed(), "a.txt\r\n");
  EXPECT_EQ(test::ReadReply(control), kClosing);
  EXPECT_TRUE(fixture.Log().WaitFor(test::LoggedBy(
      "bob", "Data connection from 127.0.0.2 refused: not the client of this session")));
  EXPECT_EQ(fixture.Log().CountContaining("Data connection from"), 1u);
}

struct AnnouncedCase {
  const char* name;
  std::string passive_address;
  std::string command;
  std::string reply_before_port;  // the reply up to the port
  bool extended;                  // the port in EPSV's form
};

// PASV and P@SW announce PassiveAddress in place of the local address; EPSV
// announces no address and is unchanged. The listener itself stays on the
// local address, where the client's data connection arrives.
TEST(PassiveAddressTest, PasvAnnouncesTheConfiguredAddress) {
  const AnnouncedCase cases[] = {
      {"PASV local", "", "PASV", "227 Entering Passive Mode (127,0,0,1,", false},
      {"PASV behind NAT", "203.0.113.7", "PASV", "227 Entering Passive Mode (203,0,113,7,", false},
      {"P@SW behind NAT", "203.0.113.7", "P@SW", "227 Entering Passive Mode (203,0,113,7,", false},
      {"EPSV behind NAT", "203.0.113.7", "EPSV", "229 Entering Extended Passive Mode (|||", true},
  };
  for (const AnnouncedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormOptions options;
    options.passive_address = c.passive_address;
    FormFixture fixture(options);
    fixture.Root().WriteFile("a.txt", "x");
    LoopbackClient control = fixture.ConnectLoggedIn();

    const std::string reply = Exchange(control, c.command);
    const std::uint16_t port =
        c.extended ? test::ExtendedPassivePortOf(reply) : test::PassivePortOf(reply);
    const std::string port_text =
        c.extended ? std::to_string(port) + "|)"
                   : std::to_string(port / 256) + "," + std::to_string(port % 256) + ").";
    EXPECT_EQ(reply, c.reply_before_port + port_text + "\r\n");

    LoopbackClient data = LoopbackClient::Connect(port);
    EXPECT_EQ(ListNames(control, data), "a.txt\r\n");
  }
}

}  // namespace
}  // namespace qftp
