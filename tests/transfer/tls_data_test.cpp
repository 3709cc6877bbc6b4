// Protected data connections (PROT P) over real loopback sockets: downloads,
// uploads and listings through TLS, passive and active, byte for byte; a data
// connection that resumes no TLS session of its client's control connections
// refused (and accepted when the server does not require it), and on a
// passive port waited past like a stranger; handshakes that never come, cut
// off by their bound and by the stop; PROT C going back to clear.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "listing/list_output.h"
#include "platform/tls/tls_context.h"
#include "support/data_client.h"
#include "support/loopback_client.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/tls_client.h"
#include "support/transfer_replies.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;

constexpr char kListOpening[] = "125 Opening ASCII mode data connection for /bin/ls.\r\n";
constexpr char kNlstOpening[] = "125 Opening ASCII mode data connection for file list.\r\n";
constexpr int kEntries = 1500;  // a listing of several pieces
constexpr char kMustResume[] =
    "425 Data connection must resume the TLS session of the control connection.\r\n";
// How long a passive port waits for the client's own connection: short, as
// refused connections make it wait to the end.
constexpr auto kAcceptBound = 2s;

// Bytes of every value, more than one file piece and one TLS record long.
std::string RandomPayload(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string EntryName(int i) {
  return "entry-" + std::to_string(i) + ".dat";
}

// The server's certificate, made once for every test.
std::shared_ptr<const platform::TlsServerContext> TestContext() {
  static TempFolder folder;
  static const std::shared_ptr<const platform::TlsServerContext> context =
      MakeServerContext(folder.Path());
  return context;
}

// The client's side of one data connection: connected (passive) or
// accepted (active) once the command has asked for it.
class DataSide {
 public:
  DataSide(TlsClient& control, bool passive) : passive_(passive) {
    if (passive) {
      const std::string reply = ExchangeTls(control, "PASV");
      client_ = std::make_unique<TlsClient>(PassivePortOf(reply));
      return;
    }
    listener_ = std::make_unique<TlsDataListener>();
    const std::uint16_t port = listener_->Port();
    EXPECT_EQ(ExchangeTls(control, "PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                                       std::to_string(port % 256)),
              "200 PORT Command successful.\r\n");
  }

  // The data connection after the command's preliminary reply, its
  // handshake run with `resume` offered.
  TlsClient& Open(SSL_SESSION* resume) {
    if (!passive_) client_ = listener_->Accept();
    client_->Handshake(resume);
    return *client_;
  }
  TlsClient& Bare() {
    if (!client_) client_ = listener_->Accept();
    return *client_;
  }
  // Closes the data connection at once.
  void Drop() { client_.reset(); }

 private:
  bool passive_;
  std::unique_ptr<TlsDataListener> listener_;
  std::unique_ptr<TlsClient> client_;
};

class TlsDataTest : public ::testing::Test {
 protected:
  // The engine with TLS, its listing of kEntries names, its TLS refusals
  // recorded; `configure` runs last.
  void Start(const std::function<void(TFTPServer&)>& configure = nullptr) {
    server_ = std::make_unique<TransferServer>([this, configure](TFTPServer& s) {
      s.TLSContext = TestContext();
      s.SetUseTLS(TUseTLS::utUseExplicitTLS);
      s.DataConnectorFactory = [](platform::Connection& control) {
        return platform::MakeHostDataConnector(control, {.accept = kAcceptBound});
      };
      s.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput& listing,
                             const std::string&, const std::string&) {
        for (int i = 0; i < kEntries; ++i) listing.Add().SetName(EntryName(i));
      };
      s.OnDataPortTlsRefused = [this](TFTPServerContext&, const std::string& reason) {
        const std::lock_guard lock(mutex_);
        refusals_.push_back(reason);
      };
      if (configure) configure(s);
    });
  }

  // A logged-in client whose control connection is protected, with the
  // data protection `prot`.
  std::unique_ptr<TlsClient> Control(const char* prot = "P", const std::string& user = "bob") {
    auto control = std::make_unique<TlsClient>(server_->Server().BoundPort());
    EXPECT_EQ(control->ReceivePlainLine(), "220 FTP Server ready.\r\n");
    control->SendPlain("AUTH TLS\r\n");
    EXPECT_EQ(control->ReceivePlainLine(), "234 AUTH Command OK. Initializing TLS connection.\r\n");
    control->Handshake();
    EXPECT_EQ(ExchangeTls(*control, "USER " + user), "331 User name okay, need password.\r\n");
    EXPECT_EQ(ExchangeTls(*control, "PASS x"), "230 User logged in, proceed.\r\n");
    EXPECT_EQ(ExchangeTls(*control, "PBSZ 0"), "200 PBSZ=0\r\n");
    EXPECT_EQ(ExchangeTls(*control, std::string("PROT ") + prot),
              std::string("200 Protection level set to ") + prot + "\r\n");
    return control;
  }

  std::vector<std::string> Refusals() {
    const std::lock_guard lock(mutex_);
    return refusals_;
  }

  // The name listing, sorted as the engine sorts it.
  static std::string Names() {
    std::vector<std::string> sorted;
    for (int i = 0; i < kEntries; ++i) sorted.push_back(EntryName(i));
    std::sort(sorted.begin(), sorted.end());
    std::string names;
    for (const std::string& name : sorted) names += name + "\r\n";
    return names;
  }

  std::unique_ptr<TransferServer> server_;
  std::mutex mutex_;
  std::vector<std::string> refusals_;  // Guarded by mutex_.
};

struct ModeCase {
  const char* name;
  bool passive;
};
constexpr ModeCase kModes[] = {{"passive", true}, {"active", false}};

// The client resumes the newest session of its control connection on each
// data connection, as clients do (the one before was spent: the server hands
// out a new one with each final reply); what arrives is exactly what was
// served or sent, and a download ends with the server's close_notify.
TEST_F(TlsDataTest, DownloadsUploadsAndListsProtected) {
  Start();
  const std::string served = RandomPayload(700 * 1024 + 17);
  server_->PutFile("/a.bin", served);
  auto control = Control();
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    {
      DataSide side(*control, mode.passive);
      EXPECT_EQ(ExchangeTls(*control, "RETR a.bin"), kOpening);
      const SessionPtr session = control->Session();
      TlsClient& data = side.Open(session.get());
      int how = 0;
      EXPECT_TRUE(data.ReceiveToEnd(how) == served);
      EXPECT_EQ(how, SSL_ERROR_ZERO_RETURN);
      EXPECT_TRUE(data.Resumed());
      EXPECT_EQ(ReadTlsReply(*control), kClosing);
    }
    {
      const std::string upload = RandomPayload(300 * 1024 + 3) + mode.name;
      DataSide side(*control, mode.passive);
      EXPECT_EQ(ExchangeTls(*control, "STOR up.bin"), kOpening);
      const SessionPtr session = control->Session();
      TlsClient& data = side.Open(session.get());
      data.Send(upload);
      data.SendCloseNotify();
      EXPECT_EQ(ReadTlsReply(*control), kClosing);
      // The server answers the client's close_notify with its own.
      EXPECT_EQ(data.ReadToEnd(), SSL_ERROR_ZERO_RETURN);
      EXPECT_TRUE(server_->FileAt("/up.bin") == upload);
      EXPECT_TRUE(server_->Completed("/up.bin"));
    }
    {
      DataSide side(*control, mode.passive);
      EXPECT_EQ(ExchangeTls(*control, "NLST"), kNlstOpening);
      const SessionPtr session = control->Session();
      TlsClient& data = side.Open(session.get());
      EXPECT_TRUE(data.Resumed());
      int how = 0;
      EXPECT_TRUE(data.ReceiveToEnd(how) == Names());
      EXPECT_EQ(how, SSL_ERROR_ZERO_RETURN);
      EXPECT_EQ(ReadTlsReply(*control), kClosing);
    }
  }
  EXPECT_EQ(Refusals(), std::vector<std::string>{});
}

// The listing is the same through TLS as in clear, and PROT C brings the
// clear data connection back.
TEST_F(TlsDataTest, ListProtectedThenClearAfterProtC) {
  Start();
  auto control = Control();
  const SessionPtr session = control->Session();
  std::string protected_listing;
  {
    DataSide side(*control, true);
    EXPECT_EQ(ExchangeTls(*control, "LIST"), kListOpening);
    int how = 0;
    protected_listing = side.Open(session.get()).ReceiveToEnd(how);
    EXPECT_EQ(how, SSL_ERROR_ZERO_RETURN);
    EXPECT_EQ(ReadTlsReply(*control), kClosing);
  }
  EXPECT_GT(protected_listing.size(), 16u * 1024u);
  EXPECT_EQ(ExchangeTls(*control, "PROT C"), "200 Protection level set to C\r\n");
  const std::uint16_t port = PassivePortOf(ExchangeTls(*control, "PASV"));
  LoopbackClient data = LoopbackClient::Connect(port);
  EXPECT_EQ(ExchangeTls(*control, "LIST"), kListOpening);
  EXPECT_TRUE(data.ReadUntilClosed() == protected_listing);
  EXPECT_EQ(ReadTlsReply(*control), kClosing);
}

// A data connection with a TLS session of its own may come from anyone who
// reached the port first: refused unless the server does not ask for the
// control connection's session; the reply says what the client must do.
TEST_F(TlsDataTest, DataConnectionThatDoesNotResumeIsRefusedUnlessAllowed) {
  struct ReuseCase {
    bool require;
    std::string reply;
    std::size_t refusals;
  };
  const ReuseCase cases[] = {{true, kMustResume, 1}, {false, kClosing, 0}};
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.require);
    refusals_.clear();
    Start([&](TFTPServer& s) { s.TLSRequireSessionReuse = c.require; });
    server_->PutFile("/a.bin", "secret bytes");
    auto control = Control();
    for (const ModeCase& mode : kModes) {
      SCOPED_TRACE(mode.name);
      DataSide side(*control, mode.passive);
      EXPECT_EQ(ExchangeTls(*control, "RETR a.bin"), kOpening);
      TlsClient& data = side.Open(nullptr);  // a fresh session
      int how = 0;
      EXPECT_EQ(data.ReceiveToEnd(how), c.require ? "" : "secret bytes");
      EXPECT_FALSE(data.Resumed());
      EXPECT_EQ(ReadTlsReply(*control), c.reply);
    }
    const std::vector<std::string> refusals = Refusals();
    ASSERT_EQ(refusals.size(), c.require ? 2u : 0u);
    for (const std::string& reason : refusals) {
      EXPECT_EQ(reason,
                "the data connection did not resume the control connection's TLS session "
                "(TLSRequireSessionReuse is on)");
    }
    // The session goes on.
    EXPECT_EQ(ExchangeTls(*control, "NOOP"), kNoop);
    server_.reset();
  }
}

// A client that reaches the port before the real one gets no byte, and the
// real one's transfer goes on: from another address it is closed before any
// handshake; from the client's own address, speaking TLS with a session of
// its own or none at all, it is closed after the handshake that shows it is
// not the client.
TEST_F(TlsDataTest, StrangerBeforeTheClientGetsNothingAndTheTransferGoesOn) {
  Start();
  server_->PutFile("/a.bin", "secret bytes");
  auto control = Control();
  const auto transfer_after = [&](const std::function<void(std::uint16_t)>& stranger) {
    const std::uint16_t port = PassivePortOf(ExchangeTls(*control, "PASV"));
    EXPECT_EQ(ExchangeTls(*control, "RETR a.bin"), kOpening);
    stranger(port);
    const SessionPtr session = control->Session();
    TlsClient data(port);
    data.Handshake(session.get());
    int how = 0;
    EXPECT_EQ(data.ReceiveToEnd(how), "secret bytes");
    EXPECT_EQ(ReadTlsReply(*control), kClosing);
  };
  transfer_after([](std::uint16_t port) {
    LoopbackClient stranger = LoopbackClient::ConnectFrom("127.0.0.2", port);
    EXPECT_EQ(stranger.ReadUntilClosed(), "");
  });
  EXPECT_EQ(Refusals().size(), 0u);
  transfer_after([](std::uint16_t port) {
    TlsClient stranger(port);
    stranger.Handshake();
    int how = 0;
    EXPECT_EQ(stranger.ReceiveToEnd(how), "");
  });
  transfer_after([](std::uint16_t port) {
    LoopbackClient stranger = LoopbackClient::Connect(port);
    stranger.Send("not a TLS handshake\r\n");
    EXPECT_EQ(stranger.ReadUntilClosed().find("secret"), std::string::npos);
  });
  const std::vector<std::string> refusals = Refusals();
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0],
            "the data connection did not resume the control connection's TLS session "
            "(TLSRequireSessionReuse is on)");
  EXPECT_TRUE(refusals[1].starts_with("the TLS handshake on the data connection failed: "))
      << refusals[1];
}

// A client that pools its control connections offers, on one's data
// connection, the session of another: accepted when that one is open and
// logged in as the same user from the same address, refused otherwise.
TEST_F(TlsDataTest, PooledControlConnectionsShareTheirSessions) {
  Start();
  server_->PutFile("/a.bin", "pooled bytes");
  auto transferring = Control();
  auto pooled = Control();
  auto other_user = Control("P", "alice");
  auto closed = Control();
  SessionPtr closed_session = closed->Session();
  EXPECT_EQ(ExchangeTls(*closed, "QUIT"), "221 Goodbye.\r\n");
  closed->ReadToEnd();
  closed.reset();
  struct Case {
    const char* name;
    TlsClient* from;  // null: the closed connection
    bool accepted;
  };
  const Case cases[] = {{"pooled, same user", pooled.get(), true},
                        {"another user", other_user.get(), false},
                        {"a closed control connection", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusals are awaited on an active port: a passive one waits on.
    DataSide side(*transferring, c.accepted);
    EXPECT_EQ(ExchangeTls(*transferring, "RETR a.bin"), kOpening);
    const SessionPtr session = c.from != nullptr ? c.from->Session() : std::move(closed_session);
    TlsClient& data = side.Open(session.get());
    int how = 0;
    EXPECT_EQ(data.ReceiveToEnd(how), c.accepted ? "pooled bytes" : "");
    EXPECT_EQ(data.Resumed(), c.accepted);
    EXPECT_EQ(ReadTlsReply(*transferring), c.accepted ? kClosing : kMustResume);
  }
}

// A client that writes its upload and closes at once, reading nothing from
// the data connection, loses nothing: no unread session ticket makes its
// host reset the connection over the last bytes.
TEST_F(TlsDataTest, UploadClosedWithoutReadingIsWhole) {
  Start();
  auto control = Control();
  const std::string upload = RandomPayload(1024 * 1024 + 5);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "/closed-" + std::to_string(round) + ".bin";
    DataSide side(*control, true);
    EXPECT_EQ(ExchangeTls(*control, "STOR " + name.substr(1)), kOpening);
    const SessionPtr session = control->Session();
    {
      TlsClient& data = side.Open(session.get());
      data.Send(upload);
      data.SendCloseNotify();
    }  // closed with whatever the server sent unread
    side.Drop();
    EXPECT_EQ(ReadTlsReply(*control), kClosing);
    EXPECT_TRUE(server_->FileAt(name) == upload);
    EXPECT_TRUE(server_->Completed(name));
  }
}

// Commands that come together in one TLS record while the protected download
// stalls are all answered: ABOR and STAT at once, NOOP after the transfer.
TEST_F(TlsDataTest, AbortDuringAStalledProtectedDownload) {
  Start();
  // Far more than the socket buffers hold, so the download stalls unread.
  server_->PutFile("/big.bin", RandomPayload(32 * 1024 * 1024));
  auto control = Control();
  const SessionPtr session = control->Session();
  DataSide side(*control, true);
  EXPECT_EQ(ExchangeTls(*control, "RETR big.bin"), kOpening);
  TlsClient& data = side.Open(session.get());
  EXPECT_EQ(data.Receive(1000).size(), 1000u);
  control->Send("NOOP\r\nSTAT\r\nABOR\r\n");
  EXPECT_EQ(ReadTlsReply(*control), "211 End of Status\r\n");
  EXPECT_EQ(ReadTlsReply(*control), kClosing);
  EXPECT_EQ(ReadTlsReply(*control), kAbnormal);
  EXPECT_EQ(ReadTlsReply(*control), kNoop);
}

// An upload that ends without the client's close_notify may have been cut
// short by anyone on the path: it fails.
TEST_F(TlsDataTest, UploadWithoutCloseNotifyFails) {
  Start();
  auto control = Control();
  const SessionPtr session = control->Session();
  DataSide side(*control, true);
  EXPECT_EQ(ExchangeTls(*control, "STOR cut.bin"), kOpening);
  TlsClient& data = side.Open(session.get());
  data.Send("first part");
  data.EndWithoutCloseNotify();
  EXPECT_EQ(ReadTlsReply(*control), kAbnormal);
  EXPECT_FALSE(server_->Completed("/cut.bin", 0ms));
  EXPECT_EQ(server_->FileAt("/cut.bin"), "first part");
}

// A client that connects and never starts its handshake: cut off by the
// handshake bound, and at once by the server's stop.
TEST_F(TlsDataTest, StalledDataHandshakeEndsAtItsBoundAndOnStop) {
  Start([](TFTPServer& s) { s.TLSHandshakeTimeout = 200ms; });
  server_->PutFile("/a.bin", "secret bytes");
  {
    auto control = Control();
    DataSide side(*control, true);
    EXPECT_EQ(ExchangeTls(*control, "RETR a.bin"), kOpening);
    EXPECT_EQ(ReadTlsReply(*control), kCantOpen);
    ASSERT_EQ(Refusals().size(), 1u);
    EXPECT_EQ(Refusals()[0],
              "the TLS handshake on the data connection failed: TLS handshake timed out.");
    EXPECT_EQ(ExchangeTls(*control, "NOOP"), kNoop);
  }
  server_.reset();
  Start([](TFTPServer& s) { s.TLSHandshakeTimeout = 600s; });
  server_->PutFile("/a.bin", "secret bytes");
  auto control = Control();
  DataSide side(*control, true);
  EXPECT_EQ(ExchangeTls(*control, "RETR a.bin"), kOpening);
  TlsClient& stalled = side.Bare();
  // The server has taken the connection once its handshake has begun: the
  // ServerHello's wait is what the stop must end.
  auto stopping = std::async(std::launch::async, [this] { server_->Server().SetActive(false); });
  EXPECT_EQ(stalled.ReceivePlainToEnd(), "");
  EXPECT_EQ(stopping.wait_for(20s), std::future_status::ready);
  // The stop refused nobody.
  EXPECT_EQ(Refusals().size(), 1u);
}

}  // namespace
}  // namespace qftp::test
