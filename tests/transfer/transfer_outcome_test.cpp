// How a transfer ends decides its final reply and what its stream's owner
// hears: only a transfer that really reached its end is answered 226 and
// reported completed. Streams that fail like files (a full disk, a write
// error, a failed flush or close, a file that shrinks under a download),
// clients that abort or vanish, and the server's stop each get their own
// ending.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/reply_reader.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

// Sends what the server may no longer take: a server that failed the
// upload closes the data connection under the client.
void SendAll(LoopbackClient& data, const std::string& bytes) {
  try {
    data.Send(bytes);
    data.Close();
  } catch (const std::exception&) {
  }
}

TEST(TransferOutcomeTest, UploadEndingsGetTheirRepliesAndTheOwnerHearsHowItEnded) {
  const std::string payload(300 * 1024, 'u');
  enum class ClientEnd { kCloseData, kAbort };
  struct Case {
    const char* name;
    std::function<void(MemoryStream::Contents&)> fault;
    ClientEnd client_end;
    std::string replies;
    TTransferEnd end;
    std::size_t kept;  // bytes the stream holds afterwards
  };
  const Case cases[] = {
      {"completed", nullptr, ClientEnd::kCloseData, kClosing, TTransferEnd::Completed,
       payload.size()},
      {"disk full",
       [](MemoryStream::Contents& c) {
         c.fail_writes_beyond = 1000;
         c.full = true;
       },
       ClientEnd::kCloseData, kNoSpace, TTransferEnd::LocalFailed, 1000},
      {"write error", [](MemoryStream::Contents& c) { c.fail_writes_beyond = 1000; },
       ClientEnd::kCloseData, kLocalError, TTransferEnd::LocalFailed, 1000},
      {"flush or close fails",
       [](MemoryStream::Contents& c) { c.finish_error = "Cannot flush file (Input/output error)"; },
       ClientEnd::kCloseData, kLocalError, TTransferEnd::LocalFailed, payload.size()},
      {"aborted", nullptr, ClientEnd::kAbort, std::string(kClosing) + kAbnormal,
       TTransferEnd::Aborted, 1000},
  };
  TransferServer server;
  LoopbackClient client = server.Login();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/" + std::string(c.name) + ".bin";
    if (c.fault) server.Inject(path, c.fault);
    LoopbackClient data = OpenPassive(client);
    ASSERT_EQ(Exchange(client, "STOR " + path), kOpening);
    if (c.client_end == ClientEnd::kAbort) {
      data.Send(payload.substr(0, c.kept));
      // Only once the bytes are in does the abort find the data connection
      // idle.
      ASSERT_TRUE(WaitUntil([&] { return server.FileAt(path).size() == c.kept; }));
      client.Send("ABOR\r\n");
    } else {
      SendAll(data, payload);
    }
    std::string replies = ReadReply(client);
    if (replies != c.replies) replies += ReadReply(client);
    EXPECT_EQ(replies, c.replies);
    const std::optional<TTransferOutcome> ended = server.Ended(path);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->End, c.end);
    EXPECT_EQ(ended->StorageFull, std::string(c.replies) == kNoSpace);
    EXPECT_EQ(ended->IsCompleted(), ended->Reason.empty()) << ended->Reason;
    EXPECT_EQ(server.FileAt(path).size(), c.kept);
    if (c.end != TTransferEnd::LocalFailed) {
      EXPECT_EQ(ended->Bytes, static_cast<std::int64_t>(c.kept));
    }
    EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
    // One ending, told once, whatever failed after the first failure.
    EXPECT_EQ(server.EndedCount(path), 1);
  }
}

TEST(TransferOutcomeTest, DownloadOfAFileThatShrinksUnderItIsALocalFailure) {
  TransferServer server;
  server.PutFile("/f.bin", std::string(300 * 1024, 'd'));
  server.Inject("/f.bin", [](MemoryStream::Contents& c) { c.shrink_to = 1000; });
  LoopbackClient client = server.Login();
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "RETR f.bin"), kOpening);
  EXPECT_EQ(data.ReadUntilClosed(), std::string(1000, 'd'));
  EXPECT_EQ(ReadReply(client), kLocalError);
  const std::optional<TTransferOutcome> ended =
      server.Ended(std::string("/f.bin") + TransferServer::kRetrievedSuffix);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->End, TTransferEnd::LocalFailed);
  EXPECT_EQ(ended->Bytes, 1000);
}

// Once the client ended its data in order, the upload is whole: what the
// client says next only decides whether it meant to end there. QUIT or ABOR
// after the data (read or not) complete it; a control connection that closed
// without QUIT (as a killed client's does) keeps every byte without calling
// the upload done.
TEST(TransferOutcomeTest, UploadEndedInOrderKeepsEveryByteWhateverTheClientDoesNext) {
  const std::string payload(300 * 1024, 'q');
  struct Case {
    const char* name;
    std::function<void(LoopbackClient& client, LoopbackClient& data)> end;
    const char* replies;  // what the client reads afterwards, if it still can
    TTransferEnd ended;
    const char* reason;  // null: any
  };
  const Case cases[] = {
      {"control stays open", [](LoopbackClient&, LoopbackClient& data) { data.Close(); }, kClosing,
       TTransferEnd::Completed, ""},
      {"QUIT right after the data",
       [](LoopbackClient& client, LoopbackClient& data) {
         data.Close();
         client.Send("QUIT\r\n");
       },
       "226 Closing data connection.\r\n221 Goodbye.\r\n", TTransferEnd::Completed, ""},
      {"QUIT and hang-up without reading",
       [](LoopbackClient& client, LoopbackClient& data) {
         data.Close();
         client.Send("QUIT\r\n");
         client.Close();
       },
       nullptr, TTransferEnd::Completed, ""},
      // Each end is sent once the one before it was acknowledged: ends of
      // two connections can otherwise reach the server in either order (an
      // ABOR or a hang-up seen before the data's end is a real abort).
      {"ABOR right after the data",
       [](LoopbackClient& client, LoopbackClient& data) {
         ASSERT_TRUE(data.ShutdownWriteAcknowledged());
         client.Send("ABOR\r\n");
       },
       "226 Closing data connection.\r\n226 ABOR Command successful.\r\n", TTransferEnd::Completed,
       ""},
      {"hang-up without QUIT",
       [](LoopbackClient& client, LoopbackClient& data) {
         ASSERT_TRUE(client.ShutdownWriteAcknowledged());
         data.Close();
       },
       nullptr, TTransferEnd::NetworkFailed, "the control connection closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferServer server;
    LoopbackClient client = server.Login();
    LoopbackClient data = OpenPassive(client);
    ASSERT_EQ(Exchange(client, "STOR up.bin"), kOpening);
    data.Send(payload);
    ASSERT_TRUE(WaitUntil([&] { return server.FileAt("/up.bin") == payload; }));
    c.end(client, data);
    if (c.replies) {
      std::string replies;
      while (replies.size() < std::string(c.replies).size()) {
        const std::string line = client.ReadLine();
        if (line.empty()) break;
        replies += line;
      }
      EXPECT_EQ(replies, c.replies);
    }
    const std::optional<TTransferOutcome> ended = server.Ended("/up.bin");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->End, c.ended) << ended->Reason;
    if (c.reason) {
      EXPECT_EQ(ended->Reason, c.reason);
    }
    EXPECT_EQ(ended->Bytes, static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(server.FileAt("/up.bin"), payload);
    EXPECT_EQ(server.EndedCount("/up.bin"), 1);
  }
}

// The server's stop cuts a transfer short: no 226, the connection closes,
// and the owner hears that it stopped.
TEST(TransferOutcomeTest, StopDuringATransferNeverAnswers226) {
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    TransferServer server;
    server.PutFile("/big.bin", std::string(64 * 1024 * 1024, 'b'));
    LoopbackClient client = server.Login();
    LoopbackClient data = OpenPassive(client);
    const std::string path = upload ? "/up.bin" : "/big.bin";
    ASSERT_EQ(Exchange(client, (upload ? "STOR " : "RETR ") + path), kOpening);
    if (upload) {
      data.Send("some");
      ASSERT_TRUE(WaitUntil([&] { return server.FileAt(path) == "some"; }));
    } else {
      data.ReadExactly(1000);
    }
    server.Server().SetActive(false);
    EXPECT_EQ(client.ReadUntilClosed(), "");
    const std::optional<TTransferOutcome> ended =
        server.Ended(upload ? path : path + TransferServer::kRetrievedSuffix);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->End, TTransferEnd::Stopped);
  }
}

}  // namespace
}  // namespace qftp::test
