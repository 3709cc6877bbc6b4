// TLS on the control connection, over real loopback sockets against the
// engine with a self-signed certificate attached: AUTH and the exchanges that
// follow it over TLS, the order of PBSZ and PROT, CCC's refusal, a required
// TLS refusing logins in clear until AUTH, FEAT, and handshakes that never
// come.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "control/errors.h"
#include "control/ftp_server.h"
#include "listing/list_output.h"
#include "platform/tls/tls_context.h"
#include "support/loopback_client.h"
#include "support/program_process.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/tls_client.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;

// Runs a server with a certificate on a loopback port and checks what it answers in clear, inside
// TLS and when a handshake goes wrong. A test first assigns its events and limits, then calls
// Start, which sets the TLS mode and opens the port. It then takes a client from Greeted,
// Protected or ImplicitGreeted, which differ in whether and when the handshake runs. Tests that go
// through several modes stop the server before they start it in the next one. What handlers record
// for the test is kept behind a mutex or in an atomic.
constexpr char kReadyGreeting[] = "220 Ready.\r\n";
// The last line sent in clear: the client begins its handshake once it has read this.
constexpr char kAuthOk[] = "234 AUTH Command OK. Initializing TLS connection.\r\n";
// Answers PBSZ before AUTH, PROT before PBSZ, and a second AUTH on a protected connection.
constexpr char kBadSequence[] = "503 Bad sequence of commands.\r\n";
// The login event looks at the password alone, so any user name works with it.
constexpr char kTlsPassword[] = "pw-7";

class TlsControlTest : public ::testing::Test {
 protected:
  TlsControlTest() {
    // Port 0 lets the system choose a free port; clients learn it from BoundPort.
    server_.DefaultPort = 0;
    server_.BindAddress = "127.0.0.1";
    server_.Greeting.SetCodeAndText(220, "Ready.");
    server_.OnUserLogin = [](TFTPServerContext&, const std::string&, const std::string& password,
                             bool& authenticated) { authenticated = password == kTlsPassword; };
    // Errors are collected rather than failed on here, since some tests expect one and others
    // expect none.
    server_.OnException = [this](TFTPServerContext&, const std::exception& error) {
      const std::lock_guard lock(mutex_);
      exceptions_.emplace_back(error.what());
    };
  }
  // The server has to stop here, while the whole fixture still exists. `mutex_` and `exceptions_`
  // are declared after `server_` and so are destroyed before it, and the OnException handler uses
  // both.
  ~TlsControlTest() override { server_.SetActive(false); }

  // The context must be attached before Start, because SetUseTLS throws without one. The folder
  // then also holds server.crt, which the Python test hands to its client.
  void SetUp() override { server_.TLSContext = MakeServerContext(folder_.Path()); }

  void Start(TUseTLS use_tls) {
    // The mode is set before the port opens, so the first client already meets it.
    server_.SetUseTLS(use_tls);
    server_.SetActive(true);
  }

  LoopbackClient Greeted() {
    auto client = LoopbackClient::Connect(server_.BoundPort());
    EXPECT_EQ(client.ReadLine(), kReadyGreeting);
    return client;
  }

  // A client whose control connection AUTH TLS has protected.
  std::unique_ptr<TlsClient> Protected() {
    // The order is fixed by the protocol: greeting, AUTH and its reply travel in clear, and the
    // handshake starts only after the reply has been read.
    auto client = std::make_unique<TlsClient>(server_.BoundPort());
    EXPECT_EQ(client->ReceivePlainLine(), kReadyGreeting);
    client->SendPlain("AUTH TLS\r\n");
    EXPECT_EQ(client->ReceivePlainLine(), kAuthOk);
    client->Handshake();
    return client;
  }

  // A client greeted inside TLS on an implicit-TLS server.
  std::unique_ptr<TlsClient> ImplicitGreeted() {
    auto client = std::make_unique<TlsClient>(server_.BoundPort());
    // Nothing can be read before this: the server holds its greeting back until the handshake is
    // done.
    client->Handshake();
    EXPECT_EQ(client->ReceiveLine(), kReadyGreeting);
    return client;
  }

  // One command and its whole reply, over TLS from the first byte when the
  // server has implicit TLS, in clear otherwise.
  std::string ExchangeFresh(const std::vector<std::string>& lines) {
    // Replies to several lines are joined in order, all from one new connection.
    std::string replies;
    // The mode is read from the server, so Start must have been called with the wanted mode first.
    if (server_.UseTLS() == TUseTLS::utUseImplicitTLS) {
      auto client = ImplicitGreeted();
      for (const std::string& line : lines) replies += ExchangeTls(*client, line);
      return replies;
    }
    LoopbackClient plain = Greeted();
    for (const std::string& line : lines) replies += Exchange(plain, line);
    return replies;
  }

  // Rows share the client's session and run in order, so a row can depend on the login, PBSZ or
  // REIN before it.
  static void ExpectExchanges(TlsClient& client, const std::vector<Exchanged>& cases) {
    for (const Exchanged& c : cases) EXPECT_EQ(ExchangeTls(client, c.send), c.reply) << c.send;
  }

  // Returns a copy made under the lock, so the caller can compare it while the server goes on
  // running.
  std::vector<std::string> Exceptions() {
    const std::lock_guard lock(mutex_);
    return exceptions_;
  }

  // Declared before the server, so the folder is removed only after the server is gone.
  TempFolder folder_;
  TFTPServer server_{RegisterFtpCommands};
  // Guards `exceptions_`, which the handler writes and the test reads.
  std::mutex mutex_;
  std::vector<std::string> exceptions_;
};

// A refused mode must leave the old one in force, not only throw. Switching TLS off needs no
// context.
TEST_F(TlsControlTest, UseTlsNeedsAContext) {
  TFTPServer bare{RegisterFtpCommands};
  for (TUseTLS value :
       {TUseTLS::utUseImplicitTLS, TUseTLS::utUseRequireTLS, TUseTLS::utUseExplicitTLS}) {
    try {
      bare.SetUseTLS(value);
      // Reached only when SetUseTLS did not throw.
      ADD_FAILURE() << "accepted without a context: " << static_cast<int>(value);
    } catch (const EngineError& error) {
      EXPECT_STREQ(error.what(), "SSL IOHandler is required for this setting");
    }
    EXPECT_EQ(bare.UseTLS(), TUseTLS::utNoTLSSupport);
  }
  bare.SetUseTLS(TUseTLS::utNoTLSSupport);
  server_.SetUseTLS(TUseTLS::utUseImplicitTLS);
  // Changing the mode also moves the default data port: 989 for implicit TLS, and back to 20 for
  // explicit TLS.
  EXPECT_EQ(server_.DefaultDataPort, 989);
  server_.SetUseTLS(TUseTLS::utUseExplicitTLS);
  EXPECT_EQ(server_.DefaultDataPort, 20);
}

// Explicit and required TLS alike: after AUTH every command and reply goes
// over TLS, and the session works as in clear.
TEST_F(TlsControlTest, LogsInOverTlsAfterAuth) {
  for (TUseTLS use_tls : {TUseTLS::utUseExplicitTLS, TUseTLS::utUseRequireTLS}) {
    // Does nothing in the first round, when the server has not started yet; later it allows the
    // change of mode.
    server_.SetActive(false);
    Start(use_tls);
    auto client = Protected();
    // REIN drops the login but not TLS: the PWD after it is refused for want of a login, and that
    // refusal still arrives encrypted. The second user then logs in without another AUTH.
    ExpectExchanges(*client, {
                                 {"USER bob", "331 User name okay, need password.\r\n"},
                                 {"PASS pw-7", "230 User logged in, proceed.\r\n"},
                                 {"PWD", "257 \"/\" is working directory.\r\n"},
                                 {"AUTH TLS", kBadSequence},
                                 // REIN keeps the connection protected.
                                 {"REIN", "220 Service ready for new user.\r\n"},
                                 {"PWD", "530 Not logged in.\r\n"},
                                 {"USER carol", "331 User name okay, need password.\r\n"},
                                 {"PASS pw-7", "230 User logged in, proceed.\r\n"},
                                 {"QUIT", "221 Goodbye.\r\n"},
                             });
    EXPECT_TRUE(client->Protocol() == "TLSv1.3" || client->Protocol() == "TLSv1.2");
  }
  // Neither the session nor its QUIT may be reported as an error.
  EXPECT_EQ(Exceptions(), std::vector<std::string>{});
}

TEST_F(TlsControlTest, AcceptsTheFourMechanismNamesInCapitals) {
  Start(TUseTLS::utUseExplicitTLS);
  for (const char* mechanism : {"TLS", "TLS-C", "SSL", "TLS-P"}) {
    // Each mechanism needs a new connection, since AUTH on a protected one is a bad sequence.
    TlsClient client(server_.BoundPort());
    EXPECT_EQ(client.ReceivePlainLine(), kReadyGreeting);
    client.SendPlain(std::string("AUTH ") + mechanism + "\r\n");
    EXPECT_EQ(client.ReceivePlainLine(), kAuthOk) << mechanism;
    client.Handshake();
    // A round trip after the handshake shows that both directions work under TLS.
    EXPECT_EQ(ExchangeTls(client, "NOOP"), "200 NOOP Command successful.\r\n") << mechanism;
  }
  LoopbackClient plain = Greeted();
  // Mechanism names are compared with their case, so `tls` fails where `TLS` works. A refused AUTH
  // leaves the connection open and in clear, which is why one client can send all four lines. The
  // reply quotes the line as it was typed.
  for (const char* line : {"AUTH tls", "AUTH Tls-C", "AUTH KERBEROS_V4", "AUTH"}) {
    EXPECT_EQ(Exchange(plain, line),
              std::string("500 '") + line + "': command not understood.\r\n");
  }
}

TEST_F(TlsControlTest, ProtectionCommandsInTheirOrder) {
  Start(TUseTLS::utUseExplicitTLS);
  LoopbackClient plain = Greeted();
  // Before AUTH the protection commands are out of sequence, while CCC is refused as a matter of
  // policy.
  for (const Exchanged& c : std::vector<Exchanged>{
           {"PBSZ 0", kBadSequence},
           {"PROT P", kBadSequence},
           {"CCC", "534 Request denied for policy reasons.\r\n"},
       }) {
    EXPECT_EQ(Exchange(plain, c.send), c.reply) << c.send;
  }

  auto client = Protected();
  // PROT is a bad sequence until a PBSZ has been accepted, and the malformed ones do not count.
  // 4294967296 is one more than 32 bits can hold. A size of 16384 is accepted but answered with 0.
  // Levels S and E are known but not supported (536), while X or no level at all gets 504. The
  // level may be given in lower case.
  ExpectExchanges(*client,
                  {
                      {"PROT C", kBadSequence},
                      {"PBSZ", "501 Syntax: PBSZ <sp> protection buffer size\r\n"},
                      {"PBSZ -1", "501 Syntax: PBSZ <sp> protection buffer size\r\n"},
                      {"PBSZ 4294967296", "501 Syntax: PBSZ <sp> protection buffer size\r\n"},
                      {"PBSZ 16384", "200 PBSZ=0\r\n"},
                      {"PROT S", "536 Requested PROT level not supported by mechanism.\r\n"},
                      {"PROT E", "536 Requested PROT level not supported by mechanism.\r\n"},
                      {"PROT X", "504 Command not implemented for that parameter.\r\n"},
                      {"PROT", "504 Command not implemented for that parameter.\r\n"},
                      {"PROT C", "200 Protection level set to C\r\n"},
                      {"PROT p", "200 Protection level set to P\r\n"},
                      {"CCC", "534 Request denied for policy reasons.\r\n"},
                      {"MIC x", "550 \"MIC\" Command not implemented.\r\n"},
                      {"SSCN ON", "550 \"SSCN\" Command not implemented.\r\n"},
                      // Under PROT P a transfer needs its data port as ever.
                      {"USER bob", "331 User name okay, need password.\r\n"},
                      {"PASS pw-7", "230 User logged in, proceed.\r\n"},
                      {"STOR a.txt", "425 Can't open data connection.\r\n"},
                      // REIN forgets PBSZ and PROT.
                      {"REIN", "220 Service ready for new user.\r\n"},
                      {"PROT P", kBadSequence},
                  });
}

TEST_F(TlsControlTest, CccStaysRefusedWhenPermitted) {
  server_.FTPSecurityOptions.PermitCCC = true;
  Start(TUseTLS::utUseExplicitTLS);
  auto client = Protected();
  // The reply is the same as without the setting, and the NOOP after it shows that the session is
  // still protected.
  EXPECT_EQ(ExchangeTls(*client, "CCC"), "534 Request denied for policy reasons.\r\n");
  EXPECT_EQ(ExchangeTls(*client, "NOOP"), "200 NOOP Command successful.\r\n");
}

// Required TLS: before AUTH a login, and every command that needs one, is
// refused naming TLS, and the connection stays open for AUTH TLS. Those
// refusals are no refused passwords: the lock-out still counts from zero.
TEST_F(TlsControlTest, RequiredTlsRefusesLoginInClearUntilAuth) {
  // With a limit of two, the three passwords sent in clear below would already lock the client out
  // if they counted. After AUTH one wrong password is refused and the right one still gets in, so
  // counting began there.
  server_.FTPSecurityOptions.PasswordAttempts = 2;
  Start(TUseTLS::utUseRequireTLS);
  constexpr char kTlsFirstReply[] =
      "530 This server requires TLS: send AUTH TLS before logging in.\r\n";
  // Built by hand rather than by Protected, because the refusals in clear have to come before AUTH
  // on the same connection.
  TlsClient client(server_.BoundPort());
  EXPECT_EQ(client.ReceivePlainLine(), kReadyGreeting);
  for (const Exchanged& c : std::vector<Exchanged>{
           {"USER bob", kTlsFirstReply},
           {"PASS pw-7", kTlsFirstReply},
           {"PASS wrong-1", kTlsFirstReply},
           {"PASS wrong-2", kTlsFirstReply},
           {"CWD /", kTlsFirstReply},
           {"PWD", kTlsFirstReply},
           {"TYPE I", kTlsFirstReply},
           {"EPSV", kTlsFirstReply},
           {"RETR a", kTlsFirstReply},
           {"STOR a", kTlsFirstReply},
           {"APPE a", kTlsFirstReply},
           {"STOU", kTlsFirstReply},
           {"LIST", kTlsFirstReply},
           {"NLST", kTlsFirstReply},
           {"REIN", kTlsFirstReply},
           // What needs no login answers as ever.
           {"NOOP", "200 NOOP Command successful.\r\n"},
           {"PBSZ 0", kBadSequence},
       }) {
    client.SendPlain(c.send + "\r\n");
    EXPECT_EQ(client.ReceivePlainLine(), c.reply) << c.send;
  }
  client.SendPlain("AUTH TLS\r\n");
  EXPECT_EQ(client.ReceivePlainLine(), kAuthOk);
  client.Handshake();
  // The refusal no longer names TLS: from here on only the login is missing.
  ExpectExchanges(client, {
                              {"PWD", "530 Not logged in.\r\n"},
                              {"USER bob", "331 User name okay, need password.\r\n"},
                              // The first refused password of the session.
                              {"PASS wrong-3", "530 Not logged in.\r\n"},
                              {"PASS pw-7", "230 User logged in, proceed.\r\n"},
                              {"PWD", "257 \"/\" is working directory.\r\n"},
                              {"QUIT", "221 Goodbye.\r\n"},
                          });

  // Explicit TLS lets the client choose clear text.
  server_.SetActive(false);
  // The same commands in clear now lead to a login, so the refusals above came from the mode and
  // not from the missing AUTH alone.
  Start(TUseTLS::utUseExplicitTLS);
  LoopbackClient plain = Greeted();
  EXPECT_EQ(Exchange(plain, "PWD"), "530 Not logged in.\r\n");
  EXPECT_EQ(Exchange(plain, "USER bob"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(Exchange(plain, "PASS pw-7"), "230 User logged in, proceed.\r\n");
}

// A server that requires TLS moves nothing in clear: every transfer command
// is refused until PROT P, and again after PROT C.
TEST_F(TlsControlTest, RequiredTlsRefusesClearDataConnections) {
  // The handlers are assigned because a transfer command without its event would be answered as
  // not implemented, before its data connection matters. They can be empty, since no row here gets
  // a data connection.
  server_.OnRetrieveFile = [](TFTPServerContext&, const std::string&, std::unique_ptr<TStream>&) {};
  server_.OnStoreFile = [](TFTPServerContext&, const std::string&, bool,
                           std::unique_ptr<TStream>&) {};
  server_.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput&,
                               const std::string&, const std::string&) {};
  Start(TUseTLS::utUseRequireTLS);
  auto client = Protected();
  // 521 means the protection level forbids the transfer. 425 comes later, when only the data port
  // is missing, so it shows that the level was accepted.
  constexpr char kRefused[] = "521 Data connection cannot be opened with this PROT setting.\r\n";
  constexpr char kNoPort[] = "425 Can't open data connection.\r\n";
  ExpectExchanges(*client, {{"USER bob", "331 User name okay, need password.\r\n"},
                            {"PASS pw-7", "230 User logged in, proceed.\r\n"},
                            {"PBSZ 0", "200 PBSZ=0\r\n"}});
  const char* const commands[] = {"LIST", "NLST", "MLSD", "RETR a", "STOR a", "APPE a", "STOU"};
  // The first round sends no PROT and so tests the level a session starts with, which is refused
  // just like C.
  for (const char* prot : {"", "C", "P"}) {
    if (*prot != 0) {
      EXPECT_EQ(ExchangeTls(*client, std::string("PROT ") + prot),
                std::string("200 Protection level set to ") + prot + "\r\n");
    }
    for (const char* command : commands) {
      EXPECT_EQ(ExchangeTls(*client, command), *prot == 'P' ? kNoPort : kRefused)
          << prot << " " << command;
    }
  }
}

TEST_F(TlsControlTest, FeatAnnouncesTlsAsConfigured) {
  struct FeatCase {
    TUseTLS use_tls;
    std::string auth_line;
  };
  // Implicit TLS announces no AUTH line, as the connection is protected before the first command.
  // The other security lines are the same in the three modes.
  const FeatCase cases[] = {
      {TUseTLS::utUseExplicitTLS, " AUTH TLS;AUTH TLS-C;SSL;TLS-P;\r\n"},
      {TUseTLS::utUseRequireTLS, " AUTH TLS;AUTH TLS-C;SSL;TLS-P;\r\n"},
      {TUseTLS::utUseImplicitTLS, ""},
  };
  for (const FeatCase& c : cases) {
    server_.SetActive(false);
    Start(c.use_tls);
    // ExchangeFresh chooses between a clear and a protected connection by the server's mode. FEAT
    // needs no login in either.
    EXPECT_EQ(ExchangeFresh({"FEAT"}), "211-Extensions supported:\r\n" + c.auth_line +
                                           " CCC\r\n"
                                           " CPSV\r\n"
                                           " EPRT\r\n"
                                           " EPSV\r\n"
                                           " PBSZ\r\n"
                                           " PROT\r\n"
                                           " REST STREAM\r\n"
                                           " SITE ZONE\r\n"
                                           " SPSV\r\n"
                                           " SSCN\r\n"
                                           " TVFS\r\n"
                                           " UTF8\r\n"
                                           " Compliance Level: 20020901 (IETF mlst-16)\r\n"
                                           "211 End of extentions.\r\n")
        << static_cast<int>(c.use_tls);
  }
}

TEST_F(TlsControlTest, HelpExplainsTheSecurityCommandsAsConfigured) {
  struct HelpCase {
    TUseTLS use_tls;
    std::vector<Exchanged> exchanges;
  };
  // Under implicit TLS even HELP does not know AUTH, while PBSZ keeps its syntax line.
  const HelpCase cases[] = {
      {TUseTLS::utUseExplicitTLS,
       {{"HELP AUTH", "214 Syntax: AUTH <sp> mechanism-name\r\n"},
        {"HELP PBSZ", "214 Syntax: PBSZ <sp> protection buffer size\r\n"},
        {"HELP PROT", "214 Syntax: PROT <sp> protection code\r\n"},
        {"HELP CCC", "214 Syntax: CCC (clear command channel)\r\n"}}},
      {TUseTLS::utUseImplicitTLS,
       {{"HELP AUTH", "502 Unknown command AUTH.\r\n"},
        {"HELP PBSZ", "214 Syntax: PBSZ <sp> protection buffer size\r\n"}}},
  };
  for (const HelpCase& c : cases) {
    server_.SetActive(false);
    Start(c.use_tls);
    for (const Exchanged& e : c.exchanges) {
      // Each HELP runs on a connection of its own, so no row depends on another.
      EXPECT_EQ(ExchangeFresh({e.send}), e.reply) << static_cast<int>(c.use_tls) << e.send;
    }
  }
}

// Implicit TLS: the handshake comes first, the greeting inside it, and the
// session is then as after AUTH TLS (AUTH itself has nothing left to start).
// A client that speaks no TLS is closed without a greeting.
TEST_F(TlsControlTest, ImplicitTlsGreetsInsideTheHandshake) {
  // Atomic because the handler counts on the server's side while the test reads the value.
  std::atomic<int> established{0};
  server_.OnTLSEstablished = [&established](TFTPServerContext& session) {
    EXPECT_EQ(session.Security.SecurityMechanism, "TLS");
    ++established;
  };
  Start(TUseTLS::utUseImplicitTLS);
  auto client = ImplicitGreeted();
  // Read as soon as the greeting has arrived, so the event has to be raised before the greeting is
  // sent.
  EXPECT_EQ(established.load(), 1);
  // AUTH is not understood here, where after an explicit AUTH it would be a bad sequence. PROT
  // still has to wait for PBSZ, although TLS was there from the start.
  ExpectExchanges(*client, {{"AUTH TLS", "500 'AUTH TLS': command not understood.\r\n"},
                            {"PROT P", kBadSequence},
                            {"PBSZ 0", "200 PBSZ=0\r\n"},
                            {"PROT P", "200 Protection level set to P\r\n"},
                            {"USER bob", "331 User name okay, need password.\r\n"},
                            {"PASS pw-7", "230 User logged in, proceed.\r\n"}});

  LoopbackClient plain = LoopbackClient::Connect(server_.BoundPort());
  // The server expects a handshake and gets a command in clear instead.
  plain.Send("USER bob\r\n");
  std::string received;
  try {
    received = plain.ReadUntilClosed();
  } catch (const std::runtime_error&) {
    ADD_FAILURE() << "not closed";
  }
  // Looks for the greeting's code only; other bytes before the close are allowed.
  EXPECT_EQ(received.find("220"), std::string::npos) << received;
  // Still one: the failed handshake raised no event.
  EXPECT_EQ(established.load(), 1);
}

// AUTH raises the same event once its handshake has succeeded.
TEST_F(TlsControlTest, AuthReportsTheProtectedConnection) {
  std::atomic<int> established{0};
  server_.OnTLSEstablished = [&established](TFTPServerContext&) { ++established; };
  Start(TUseTLS::utUseExplicitTLS);
  auto client = Protected();
  // The round trip comes before the count is read, because the client can finish its handshake
  // before the server has raised the event.
  EXPECT_EQ(ExchangeTls(*client, "NOOP"), "200 NOOP Command successful.\r\n");
  EXPECT_EQ(established.load(), 1);
}

TEST_F(TlsControlTest, StalledImplicitHandshakeEndsAtOnceOnStop) {
  server_.TLSHandshakeTimeout = 600s;  // far beyond the client's deadline
  Start(TUseTLS::utUseImplicitTLS);
  // The client connects and stays silent, so the server is left waiting for a handshake.
  LoopbackClient plain = LoopbackClient::Connect(server_.BoundPort());
  // Stopping runs on another thread so that the test can watch the client's socket meanwhile. With
  // 600 seconds allowed for the handshake, only the stop can close the connection in time.
  auto stopping = std::async(std::launch::async, [this] { server_.SetActive(false); });
  EXPECT_TRUE(plain.WaitClosed());
  // Waits for the stop to finish and passes on an exception it may have thrown.
  stopping.get();
}

// Bytes behind AUTH TLS came in clear: taking them as protected commands
// would let anyone on the path slip commands in.
TEST_F(TlsControlTest, ClosesOnClearBytesAfterAuth) {
  Start(TUseTLS::utUseExplicitTLS);
  LoopbackClient plain = Greeted();
  // One Send for both lines, so that the USER line follows AUTH without waiting for the reply or a
  // handshake.
  plain.Send("AUTH TLS\r\nUSER bob\r\n");
  // The AUTH reply is the whole answer: no 331 shows that USER was not carried out.
  EXPECT_EQ(plain.ReadUntilClosed(), kAuthOk);
}

TEST_F(TlsControlTest, ClosesWhenTheHandshakeFails) {
  Start(TUseTLS::utUseExplicitTLS);
  LoopbackClient plain = Greeted();
  // Waiting for the reply first sets this apart from the test above: the clear bytes now arrive
  // where the handshake should begin.
  EXPECT_EQ(Exchange(plain, "AUTH TLS"), kAuthOk);
  plain.Send("USER bob\r\n");
  EXPECT_EQ(plain.ReadUntilClosed(), "");
  // Read after the close, so the server has to report the error before it closes the connection.
  const std::vector<std::string> exceptions = Exceptions();
  // ASSERT rather than EXPECT, because the next line reads the first element.
  ASSERT_EQ(exceptions.size(), 1u);
  // Only the beginning is compared; the detail in the parentheses is left open.
  EXPECT_TRUE(exceptions[0].starts_with("TLS handshake failed (")) << exceptions[0];
}

TEST_F(TlsControlTest, StalledHandshakeEndsAtItsBound) {
  // Short, so that the limit itself ends the handshake while the client is still waiting.
  server_.TLSHandshakeTimeout = 200ms;
  Start(TUseTLS::utUseExplicitTLS);
  LoopbackClient plain = Greeted();
  EXPECT_EQ(Exchange(plain, "AUTH TLS"), kAuthOk);
  EXPECT_TRUE(plain.WaitClosed());
  // A timeout has its own text, apart from the "handshake failed" of a broken one.
  EXPECT_EQ(Exceptions(), std::vector<std::string>{"TLS handshake timed out."});
}

TEST_F(TlsControlTest, StalledHandshakeEndsAtOnceOnStop) {
  server_.TLSHandshakeTimeout = 600s;  // far beyond the client's deadline
  Start(TUseTLS::utUseExplicitTLS);
  LoopbackClient plain = Greeted();
  EXPECT_EQ(Exchange(plain, "AUTH TLS"), kAuthOk);
  // The stall follows an AUTH here, so the stop has to interrupt a session that was already
  // greeted, not a connection still waiting for its greeting.
  auto stopping = std::async(std::launch::async, [this] { server_.SetActive(false); });
  EXPECT_TRUE(plain.WaitClosed());
  stopping.get();
}

// The full path of `name` on PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is treated like an empty one, and the loop then finds nothing.
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    // Without another colon find returns npos, and the minimum turns that into the end of the
    // text.
    const std::size_t end = std::min(rest.find(':'), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / name;
    std::error_code error;
    // The error code overload does not throw for a folder that is missing or cannot be read; the
    // search goes on with the next one.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    // Drops the entry and its colon. For "/bin:/usr/bin" the first round removes 5 characters; the
    // second finds no colon and removes the remaining 8, not 9, which would run past the end.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return "";
}

// Python's client checks the certificate against itself as its authority
// and the address it connected to.
constexpr char kFtplibLogin[] = R"(
import ftplib, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[2])
ftp = ftplib.FTP_TLS(context=context, timeout=10)
ftp.connect("127.0.0.1", int(sys.argv[1]))
print(ftp.auth())
print(ftp.login("bob", "pw-7"))
print(ftp.pwd())
print(ftp.prot_p())
print(ftp.quit())
)";

TEST_F(TlsControlTest, PythonClientLogsInOverTls) {
  const std::string python = FindOnPath("python3");
  // A machine without Python skips the test instead of failing it.
  if (python.empty()) GTEST_SKIP() << "python3 is not on PATH";
  Start(TUseTLS::utUseRequireTLS);
  // After -c and the script, Python sees the port as sys.argv[1] and the certificate as
  // sys.argv[2].
  ProgramProcess client(python, {"-c", kFtplibLogin, std::to_string(server_.BoundPort()),
                                 folder_.Path() + "server.crt"});
  // The script prints one line per call: login returns the final 230, pwd only the folder, and
  // prot_p the reply to PROT P, having sent PBSZ itself. The 20 seconds exceed the client's own
  // timeout of 10, so a stalled client can still report its error.
  EXPECT_EQ(client.ReadRest(ProgramProcess::Stream::kOut, 20s),
            "234 AUTH Command OK. Initializing TLS connection.\n"
            "230 User logged in, proceed.\n"
            "/\n"
            "200 Protection level set to P\n"
            "221 Goodbye.\n");
  // A refused certificate or an unexpected reply would leave a traceback here.
  EXPECT_EQ(client.ReadRest(ProgramProcess::Stream::kErr, 1s), "");
  EXPECT_EQ(client.WaitExit(), 0);
}

}  // namespace
}  // namespace qftp::test
