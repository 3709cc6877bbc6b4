// File transfers over real data connections, passive and active: contents
// byte for byte, restart offsets, the unique-name upload, appends, refusals
// and failures with their exact replies, and ABOR during a download.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "control/errors.h"
#include "support/reply_reader.h"
#include "support/transfer_replies.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

// Bytes that a text-mode transfer would mangle, over several send pieces.
std::string Payload(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  bytes.replace(0, 6, "a\r\nb\n\xFF");
  return bytes;
}

struct Mode {
  const char* name;
  bool passive;
};
class TransferModeTest : public ::testing::TestWithParam<Mode> {};

// Prepares the data connection the chosen way, runs `line` and returns what
// arrived on it with the replies.
struct Opened {
  LoopbackClient data;
  std::string preliminary;
};
Opened Begin(LoopbackClient& control, const std::string& line, bool passive) {
  if (passive) {
    LoopbackClient data = OpenPassive(control);
    std::string reply = Exchange(control, line);
    return {std::move(data), std::move(reply)};
  }
  LoopbackListener listener = PrepareActive(control);
  std::string reply = Exchange(control, line);
  return {listener.Accept(), std::move(reply)};
}

TEST_P(TransferModeTest, DownloadsAndUploadsByteForByte) {
  TransferServer server;
  const std::string payload = Payload(350 * 1024 + 17);
  server.PutFile("/dir/in.bin", payload);
  LoopbackClient client = server.Login();
  Exchange(client, "TYPE A");  // ASCII type moves bytes unchanged too

  Opened download = Begin(client, "RETR /dir/in.bin", GetParam().passive);
  EXPECT_EQ(download.preliminary, kOpening);
  EXPECT_EQ(download.data.ReadUntilClosed(), payload);
  EXPECT_EQ(ReadReply(client), kClosing);

  Opened upload = Begin(client, "STOR out.bin", GetParam().passive);
  EXPECT_EQ(upload.preliminary, kOpening);
  upload.data.Send(payload);
  upload.data.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(server.FileAt("/out.bin"), payload);
  EXPECT_TRUE(server.Completed("/out.bin"));

  // Each transfer consumed its data-port command.
  EXPECT_EQ(Exchange(client, "RETR /dir/in.bin"), "425 Can't open data connection.\r\n");
  EXPECT_EQ(Exchange(client, "STOR out.bin"), "425 Can't open data connection.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Both, TransferModeTest,
                         ::testing::Values(Mode{"Passive", true}, Mode{"Active", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferTest, RestartOffsetsApplyToTheNextDownloadOnly) {
  TransferServer server;
  const std::string payload = Payload(250);
  server.PutFile("/f.bin", payload);
  LoopbackClient client = server.Login();
  constexpr const char* kPending = "350 Requested file action pending further information.\r\n";
  constexpr const char* kSyntax = "501 Syntax error in parameters or arguments.\r\n";
  struct Case {
    std::string rest;
    std::string reply;
    std::string expected;
  };
  const Case cases[] = {
      {"REST 100", kPending, payload.substr(100)},
      {"", "", payload},  // consumed by the previous download
      {"REST 250", kPending, ""},
      {"REST 9999", kPending, ""},
      {"REST  7 ", kPending, payload.substr(7)},
      // Anything but plain digits that fit 64 bits is refused and means 0,
      // also after an accepted offset.
      {"REST 100\r\nREST abc", kSyntax, payload},
      {"REST 100\r\nREST -5", kSyntax, payload},
      {"REST 100\r\nREST +5", kSyntax, payload},
      {"REST 100\r\nREST 0x10", kSyntax, payload},
      {"REST 100\r\nREST 100abc", kSyntax, payload},
      {"REST 100\r\nREST", kSyntax, payload},
      {"REST 100\r\nREST 18446744073709551616", kSyntax, payload},
      {"REST 100\r\nREST 9223372036854775808", kSyntax, payload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    if (!c.rest.empty()) {
      client.Send(c.rest + "\r\n");
      if (c.rest.find("\r\n") != std::string::npos) {
        EXPECT_EQ(ReadReply(client), kPending);
      }
      EXPECT_EQ(ReadReply(client), c.reply);
    }
    Opened download = Begin(client, "RETR f.bin", true);
    EXPECT_EQ(download.preliminary, kOpening);
    EXPECT_EQ(download.data.ReadUntilClosed(), c.expected);
    EXPECT_EQ(ReadReply(client), kClosing);
  }
}

// An offset serves the one transfer command after it, whatever becomes of
// that command: refused, an append, or a download of a missing file.
TEST(TransferTest, EveryTransferCommandClearsTheRestartOffset) {
  TransferServer server;
  const std::string payload = Payload(250);
  server.PutFile("/f.bin", payload);
  LoopbackClient client = server.Login();
  const struct {
    std::string line;
    bool with_channel;
    std::string reply;
  } refusals[] = {
      {"RETR missing.bin", true, "550 Requested action aborted: local error in processing.\r\n"},
      {"STOR x.txt", true, "554 Requested action not taken: invalid REST parameter.\r\n"},
      {"RETR f.bin", false, "425 Can't open data connection.\r\n"},
  };
  for (const auto& refused : refusals) {
    SCOPED_TRACE(refused.line);
    std::optional<LoopbackClient> unused;
    if (refused.with_channel) unused.emplace(OpenPassive(client));
    Exchange(client, "REST 100");
    EXPECT_EQ(Exchange(client, refused.line), refused.reply);
    Opened download = Begin(client, "RETR f.bin", true);
    EXPECT_EQ(download.data.ReadUntilClosed(), payload);
    EXPECT_EQ(ReadReply(client), kClosing);
  }
  Exchange(client, "REST 100");
  Opened append = Begin(client, "APPE f.bin", true);
  EXPECT_EQ(append.preliminary, kOpening);
  append.data.Send("+");
  append.data.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  Opened download = Begin(client, "RETR f.bin", true);
  EXPECT_EQ(download.data.ReadUntilClosed(), payload + "+");
  EXPECT_EQ(ReadReply(client), kClosing);
}

// STOR after REST n continues the file when it holds exactly n bytes; any
// other offset would leave zero bytes in a gap or cut off what is there.
TEST(TransferTest, RestartBeforeAnUploadContinuesOnlyAFileOfThatSize) {
  TransferServer server;
  server.PutFile("/part.txt", "hello");
  LoopbackClient client = server.Login();
  const std::string refused = "554 Requested action not taken: invalid REST parameter.\r\n";
  for (const char* offset : {"REST 4", "REST 6", "REST 99"}) {
    SCOPED_TRACE(offset);
    OpenPassive(client);
    Exchange(client, offset);
    EXPECT_EQ(Exchange(client, "STOR part.txt"), refused);
    EXPECT_EQ(server.FileAt("/part.txt"), "hello");
    // The offset was dropped and the channel kept: a plain upload works.
  }
  Exchange(client, "REST 5");
  EXPECT_EQ(Exchange(client, "STOU"), refused);
  OpenPassive(client);
  Exchange(client, "REST 5");
  Opened resumed = Begin(client, "STOR part.txt", true);
  EXPECT_EQ(resumed.preliminary, kOpening);
  resumed.data.Send(" world");
  resumed.data.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(server.FileAt("/part.txt"), "hello world");
  EXPECT_TRUE(server.Completed("/part.txt"));
}

TEST(TransferTest, UniqueUploadNamesItsFileAndAppendAddsAtTheEnd) {
  TransferServer server;
  LoopbackClient client = server.Login();
  Opened unique = Begin(client, "STOU whatever.txt", true);
  ASSERT_EQ(unique.preliminary.size(), std::string("150 FILE: Temp01234567\r\n").size());
  EXPECT_EQ(unique.preliminary.rfind("150 FILE: Temp", 0), 0u);
  const std::string name = unique.preliminary.substr(10, 12);
  EXPECT_EQ(name.find_first_not_of("Temp0123456789ABCDEF"), std::string::npos) << name;
  unique.data.Send("one");
  unique.data.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(server.FileAt("/" + name), "one");

  Opened append = Begin(client, "APPE " + name, false);
  EXPECT_EQ(append.preliminary, kOpening);
  append.data.Send("+two");
  append.data.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(server.FileAt("/" + name), "one+two");
}

// A refusal used no data connection, whatever its code: the prepared one
// stays for the next command, so a client may retry (a busy file) or go on.
// Only an owner's own message is shown; any other failure's text may name
// the storage.
TEST(TransferTest, OwnerRefusalsKeepTheChannelWhateverTheirCode) {
  TransferServer server([](TFTPServer& engine) {
    engine.OnStoreFile = [store = engine.OnStoreFile](TFTPServerContext& session,
                                                      const std::string& path, bool append,
                                                      std::unique_ptr<TStream>& stream) {
      if (path.ends_with(".busy")) throw EngineRefusal(450, "Busy.");
      if (path.ends_with(".fault")) throw std::runtime_error("Cannot write /srv/secret" + path);
      store(session, path, append, stream);
    };
  });
  server.PutFile("/ok.txt", "fine");
  LoopbackClient client = server.Login();
  const struct {
    std::string line;
    std::string reply;
  } refusals[] = {
      // No stream.
      {"RETR missing.txt", "550 Requested action aborted: local error in processing.\r\n"},
      {"STOR x.refused", "550 Requested action aborted: local error in processing.\r\n"},
      // The event raises.
      {"STOR x.raise", "550 Cannot create file /x.raise\r\n"},
      {"APPE x.busy", "450 Busy.\r\n"},
      {"STOR x.fault", "550 Requested action aborted: local error in processing.\r\n"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.line);
    LoopbackClient data = OpenPassive(client);
    EXPECT_EQ(Exchange(client, c.line), c.reply);
    EXPECT_EQ(Exchange(client, "RETR ok.txt"), kOpening);
    EXPECT_EQ(data.ReadUntilClosed(), "fine");
    EXPECT_EQ(ReadReply(client), kClosing);
  }
}

TEST(TransferTest, AbortOutsideATransferClosesAPreparedListener) {
  TransferServer server;
  LoopbackClient client = server.Login();
  EXPECT_EQ(Exchange(client, "ABOR"), "226 ABOR Command successful.\r\n");
  const std::uint16_t port = PassivePortOf(Exchange(client, "PASV"));
  EXPECT_EQ(Exchange(client, "ABOR"), kClosing);
  EXPECT_THROW(LoopbackClient::Connect(port), std::runtime_error);
  EXPECT_EQ(Exchange(client, "RETR a"), "425 Can't open data connection.\r\n");
}

TEST(TransferTest, AbortDuringADownloadAnswersThenFailsTheTransferThenRunsQueuedCommands) {
  TransferServer server;
  // Far more than the socket buffers hold, so the download stalls unread.
  server.PutFile("/big.bin", Payload(64 * 1024 * 1024));
  LoopbackClient client = server.Login();
  Opened download = Begin(client, "RETR big.bin", true);
  EXPECT_EQ(download.preliminary, kOpening);
  download.data.ReadExactly(1000);
  // NOOP waits for the final reply; STAT and ABOR are answered at once.
  client.Send("NOOP\r\nSTAT\r\nABOR\r\n");
  EXPECT_EQ(ReadReply(client), "211 End of Status\r\n");
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadReply(client), kAbnormal);
  EXPECT_EQ(ReadReply(client), "200 NOOP Command successful.\r\n");
  EXPECT_TRUE(download.data.WaitClosed());
}

// STAT and ABOR sent together with RETR are taken before the first piece
// goes out, so their answers come before the data even when the whole file
// fits in the socket's buffers; the client reads nothing until it has them.
TEST(TransferTest, StatOrAbortSentWithRetrIsAnsweredBeforeTheData) {
  TransferServer server;
  const std::string payload = Payload(1000);
  server.PutFile("/f.bin", payload);
  LoopbackClient client = server.Login();
  LoopbackClient data = OpenPassive(client);
  client.Send("RETR f.bin\r\nSTAT\r\n");
  EXPECT_EQ(ReadReply(client), kOpening);
  EXPECT_EQ(ReadReply(client), "211 End of Status\r\n");
  EXPECT_EQ(data.ReadUntilClosed(), payload);
  EXPECT_EQ(ReadReply(client), kClosing);

  data = OpenPassive(client);
  client.Send("RETR f.bin\r\nABOR\r\n");
  EXPECT_EQ(ReadReply(client), kOpening);
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadReply(client), kAbnormal);
  EXPECT_EQ(data.ReadUntilClosed(), "");
}

TEST(TransferTest, FloodOfCommandsDuringAStalledTransferEndsTheSession) {
  TransferServer server;
  LoopbackClient client = server.Login();
  // An upload whose data never comes: a stalled download needs a file larger
  // than the socket buffers, which the test server copies before the 150,
  // taking seconds of the read bound on a loaded host.
  Opened upload = Begin(client, "STOR stalled.bin", true);
  EXPECT_EQ(upload.preliminary, kOpening);
  std::string flood;
  for (int i = 0; i < 1001; ++i) flood += "NOOP\r\n";
  client.Send(flood);
  EXPECT_EQ(ReadReply(client), "421 Service not available, closing control connection.\r\n");
  EXPECT_TRUE(client.WaitClosed());
}

TEST(TransferTest, HalfACommandLineNeverStallsATransfer) {
  TransferServer server;
  const std::string payload = Payload(3 * 1024 * 1024);
  server.PutFile("/f.bin", payload);
  LoopbackClient client = server.Login();
  Opened download = Begin(client, "RETR f.bin", true);
  client.Send("NO");  // the rest of the line comes only after the data
  EXPECT_EQ(download.data.ReadUntilClosed(), payload);
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(Exchange(client, "OP"), "200 NOOP Command successful.\r\n");
}

TEST(TransferTest, ClientDroppingTheDataConnectionFailsTheDownload) {
  TransferServer server;
  server.PutFile("/big.bin", Payload(64 * 1024 * 1024));
  LoopbackClient client = server.Login();
  Opened download = Begin(client, "RETR big.bin", true);
  download.data.ReadExactly(1000);
  download.data.Close();
  EXPECT_EQ(ReadReply(client), kAbnormal);
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

TEST(TransferTest, ParameterCommandsAnswerExactly) {
  TransferServer server;
  LoopbackClient client = server.Login();
  struct Case {
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"TYPE I", "200 Type set to I.\r\n"},
      {"TYPE i", "200 Type set to I.\r\n"},
      {"TYPE A", "200 Type set to A.\r\n"},
      {"TYPE E", "200 Type set to E.\r\n"},
      {"TYPE L 8", "200 Ok\r\n"},
      {"STRU F", "200 Structure set to F.\r\n"},
      {"STRU r", "200 Structure set to R.\r\n"},
      {"STRU FF", "200 Ok\r\n"},
      {"MODE S", "200 Mode set to S.\r\n"},
      {"MODE s", "200 Mode set to S.\r\n"},
      {"MODE Z", "504 Unimplemented mode.\r\n"},
      {"MODE B", "504 Unimplemented mode.\r\n"},
      {"OPTS MODE Z LEVEL 5",
       "200-MODE Z ENGINE set to ZLIB.\r\n200-MODE Z LEVEL set to 5.\r\n200 MODE Z METHOD set to "
       "8.\r\n"},
      {"OPTS MODE Z",
       "200-MODE Z ENGINE set to ZLIB.\r\n200-MODE Z LEVEL set to 7.\r\n200 MODE Z METHOD set to "
       "8.\r\n"},
      {"OPTS MODE Z LEVEL 9", "501 Invalid Z LEVEL 9 options\r\n"},
      {"OPTS MODE Z FOO 1", "501 Invalid Z FOO 1 options\r\n"},
      {"OPTS MODE Z LEVEL", "501 Invalid Z LEVEL options\r\n"},
      {"OPTS MODE Z EXTRA on",
       "200-MODE Z ENGINE set to ZLIB.\r\n200-MODE Z LEVEL set to 7.\r\n200 MODE Z METHOD set to "
       "8.\r\n"},
      {"OPTS UTF8 ON", "200 UTF8 set to on\r\n"},
      {"OPTS UTF8 OFF", "504 UTF8 cannot be turned off: names are always UTF-8.\r\n"},
      {"opts utf8  on ", "200 UTF8 set to on\r\n"},
      {"OPTS UTF8", "501 Invalid UTF8 options\r\n"},
      {"OPTS UTF8 YES", "501 Invalid UTF8 options\r\n"},
      {"OPTS UTF-8 ON", "501 Option not recognized.\r\n"},
      {"OPTS", "501 Option not recognized.\r\n"},
      {"ALLO 1000", "200 ALLO Command successful.\r\n"},
      {"ALLO 1000 R 80", "200 ALLO Command successful.\r\n"},
      {"ALLO 1000 X 80", "504 Command not implemented for that parameter.\r\n"},
      {"ALLO abc", "504 Command not implemented for that parameter.\r\n"},
      {"ALLO", "504 Command not implemented for that parameter.\r\n"},
      {"STAT", "211 End of Status\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Exchange(client, c.line), c.reply) << c.line;
}

TEST(TransferTest, TransferCommandsNeedLogin) {
  TransferServer server;
  LoopbackClient client = LoopbackClient::Connect(server.Server().BoundPort());
  ReadReply(client);
  for (const char* line : {"TYPE I", "STRU F", "MODE S", "REST 1", "ALLO 1", "RETR a", "STOR a",
                           "STOU", "APPE a", "ABOR", "STAT"}) {
    EXPECT_EQ(Exchange(client, line), "530 Not logged in.\r\n") << line;
  }
}

}  // namespace
}  // namespace qftp::test
