// The drop box over real data connections: what uploads leave on disk when
// many clients store the same name at once, when a client drops mid-upload
// and when the server stops mid-transfer; files beyond 4 GiB; STAT and ABOR
// during the download of a stored file; and the post-upload program started
// only after a completed upload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (bounded) until `path` holds `size` bytes.
TEST(DropBoxTransferTest, ConcurrentUploadsOfOneNameAllKeepTheirBytes) {
  constexpr int kClients = 50;
  FormFixture form;
  std::vector<std::future<std::string>> uploads;
  for (int i = 0; i < kClients; ++i) {
    uploads.push_back(std::async(std::launch::async, [&form, i] {
      LoopbackClient client = form.ConnectLoggedIn();
      LoopbackClient data = OpenPassive(client);
      std::string reply = Exchange(client, "STOR report.pdf");
      data.Send("upload number " + std::to_string(i) + std::string(10000, 'x'));
      data.Close();
      return reply + ReadReply(client);
    }));
  }
  for (auto& upload : uploads) EXPECT_EQ(upload.get(), std::string(kOpening) + kClosing);

  std::set<std::string> contents;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(form.Root().Path())) {
    ++files;
    contents.insert(ReadFile(entry.path()));
  }
  EXPECT_EQ(files, kClients);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(contents.count("upload number " + std::to_string(i) + std::string(10000, 'x')), 1u)
        << i;
  }
  EXPECT_TRUE(fs::exists(form.Root().Path() + "report(49).pdf"));
}

TEST(DropBoxTransferTest, DroppedUploadKeepsWhatArrivedAndStartsNothing) {
  TempFolder scratch;
  const std::string marker = scratch.Path() + "ran";
  const std::string script = scratch.Path() + "post.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  FormOptions options;
  options.post_run = script;
  FormFixture form(options);
  LoopbackClient client = form.ConnectLoggedIn();
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "STOR part.txt"), kOpening);
  const std::string part(100000, 'p');
  data.Send(part);
  ASSERT_TRUE(WaitForSize(form.Root().Path() + "part.txt", part.size()));
  data.Reset();
  EXPECT_EQ(ReadReply(client), kAbnormal);
  EXPECT_EQ(ReadFile(form.Root().Path() + "part.txt"), part);
  EXPECT_EQ(form.Log().CountContaining("Execute "), 0u);

  // A completed upload starts the program, after its final reply.
  LoopbackClient whole = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "STOR whole.txt"), kOpening);
  whole.Send("all of it");
  whole.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }, 20s));
  EXPECT_EQ(form.Log().CountContaining("Execute " + script), 1u);
}

TEST(DropBoxTransferTest, StopDuringTransfersIsPromptAndKeepsEveryReceivedByte) {
  constexpr int kClients = 20;
  FormFixture form;
  std::vector<LoopbackClient> controls;
  std::vector<LoopbackClient> uploads;
  const std::string part(65536, 'u');
  for (int i = 0; i < kClients; ++i) {
    controls.push_back(form.ConnectLoggedIn());
    uploads.push_back(OpenPassive(controls.back()));
    const std::string name = "f" + std::to_string(i) + ".txt";
    ASSERT_EQ(Exchange(controls.back(), "STOR " + name), kOpening);
    uploads.back().Send(part);
    ASSERT_TRUE(WaitForSize(form.Root().Path() + name, part.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  form.App().Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(ReadFile(form.Root().Path() + "f" + std::to_string(i) + ".txt"), part) << i;
  }
}

// A file deleted by another program while it is uploaded holds nothing the
// client could fetch: the upload is answered 451, never 226.
TEST(DropBoxTransferTest, UploadOfAFileDeletedUnderItFails) {
  FormFixture form;
  const std::string path = form.Root().Path() + "scan.pdf";
  LoopbackClient client = form.ConnectLoggedIn();
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "STOR scan.pdf"), kOpening);
  const std::string part(100000, 'p');
  data.Send(part);
  ASSERT_TRUE(WaitForSize(path, part.size()));
  ASSERT_TRUE(fs::remove(path));
  data.Send("the rest");
  data.Close();
  EXPECT_EQ(ReadReply(client), kLocalError);
  EXPECT_TRUE(form.Log().WaitFor(
      LoggedBy("bob", "Upload incomplete: " + path + ", " + std::to_string(part.size() + 8) +
                          " bytes removed (the file was deleted during the upload)")));
  EXPECT_EQ(form.Log().CountContaining("Upload complete: "), 0u);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Exchange(client, "NOOP"), kNoop);
}

// A file cut short while it is being sent cannot be answered 226: the
// client would take the shorter file for the whole one.
TEST(DropBoxTransferTest, DownloadOfAFileThatShrinksUnderItFails) {
  FormFixture form;
  const std::string path = form.Root().Path() + "shrinking.txt";
  std::ofstream{path}.close();
  fs::resize_file(path, 64u << 20);
  LoopbackClient client = form.ConnectLoggedIn();
  LoopbackClient download = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "RETR shrinking.txt"), kOpening);
  download.ReadExactly(1000);
  fs::resize_file(path, 0);
  EXPECT_LT(download.ReadUntilClosed().size(), (64u << 20) - 1000);
  EXPECT_EQ(ReadReply(client), "451 Requested action aborted: local error in processing.\r\n");
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

// A stored file goes out without passing through the program; STAT and
// ABOR are still answered at once, NOOP after the transfer, whether the
// client has stopped reading (the socket stays full) or reads all it gets
// (the socket may never make the sender wait).
class StoredDownloadAbortTest : public ::testing::TestWithParam<bool> {};

TEST_P(StoredDownloadAbortTest, StatAndAbortAreAnsweredAtOnce) {
  const bool keeps_reading = GetParam();
  FormFixture form;
  const std::string path = form.Root().Path() + "big.bin";
  std::ofstream{path}.close();
  // Far longer than the commands take to arrive, however fast it is read.
  fs::resize_file(path, 4ull << 30);
  LoopbackClient client = form.ConnectLoggedIn();
  LoopbackClient download = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "RETR big.bin"), kOpening);
  download.ReadExactly(1000);
  std::future<bool> closed;
  if (keeps_reading) {
    closed = std::async(std::launch::async, [&] { return download.WaitClosed(); });
  }
  client.Send("NOOP\r\nSTAT\r\nABOR\r\n");
  EXPECT_EQ(ReadReply(client), "211 End of Status\r\n");
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadReply(client), kAbnormal);
  EXPECT_EQ(ReadReply(client), kNoop);
  EXPECT_TRUE(keeps_reading ? closed.get() : download.WaitClosed());
}

INSTANTIATE_TEST_SUITE_P(Clients, StoredDownloadAbortTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "KeepsReading" : "StoppedReading";
                         });

// A broken-off upload continues with REST n + STOR into the same file when
// that is recent and holds exactly n bytes; otherwise nothing is stored.
TEST(DropBoxTransferTest, ContinuedUploadGoesOnInTheFileItNames) {
  FormFixture form;
  const std::string root = form.Root().Path();
  form.Root().WriteFile("scan.pdf", "first half,");
  form.Root().WriteFile("old.pdf", "old");
  SetModifiedAgo(root + "old.pdf", std::chrono::minutes(6));
  LoopbackClient client = form.ConnectLoggedIn();
  const std::string refused = "554 Requested action not taken: invalid REST parameter.\r\n";
  for (const std::string attempt :
       {"REST 5\r\nSTOR scan.pdf", "REST 3\r\nSTOR old.pdf", "REST 3\r\nSTOR missing.pdf"}) {
    SCOPED_TRACE(attempt);
    LoopbackClient data = OpenPassive(client);
    client.Send(attempt + "\r\n");
    ReadReply(client);
    EXPECT_EQ(ReadReply(client), refused);
  }
  EXPECT_EQ(Exchange(client, "REST 11"),
            "350 Requested file action pending further information.\r\n");
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "STOR scan.pdf"), kOpening);
  data.Send(" second half");
  data.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadFile(root + "scan.pdf"), "first half, second half");
  EXPECT_EQ(ReadFile(root + "old.pdf"), "old");
  EXPECT_FALSE(fs::exists(root + "missing.pdf"));
  EXPECT_FALSE(fs::exists(root + "scan(1).pdf"));
  EXPECT_EQ(form.Log().CountContaining("File saved: " + root + "scan.pdf"), 1u);
  // Logged just after the 226 went out.
  EXPECT_TRUE(
      form.Log().WaitFor(LoggedBy("bob", "Upload complete: " + root + "scan.pdf, 12 bytes")));
}

// REIN starts the next user afresh: an offset given before it does not turn
// that user's upload into a continuation of an existing file.
TEST(DropBoxTransferTest, ReinForgetsARestartOffset) {
  FormFixture form;
  const std::string root = form.Root().Path();
  form.Root().WriteFile("scan.pdf", "first half,");
  LoopbackClient client = form.ConnectLoggedIn();
  EXPECT_EQ(Exchange(client, "REST 11"),
            "350 Requested file action pending further information.\r\n");
  EXPECT_EQ(Exchange(client, "REIN"), "220 Service ready for new user.\r\n");
  Exchange(client, "USER anonymous");
  EXPECT_EQ(Exchange(client, "PASS me@example.org").substr(0, 4), "230 ");
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "STOR scan.pdf"), kOpening);
  data.Send("new scan");
  data.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadFile(root + "scan.pdf"), "first half,");
  EXPECT_EQ(ReadFile(root + "scan(1).pdf"), "new scan");
}

TEST(DropBoxTransferTest, FilesBeyondFourGibibytesKeepTheirSizesAndOffsets) {
  FormFixture form;
  const std::string path = form.Root().Path() + "big.txt";
  const std::uintmax_t size = (5ull << 30) + 7;  // sparse: only the tail is written
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - 7));
    out << "the end";
  }
  LoopbackClient client = form.ConnectLoggedIn();
  EXPECT_EQ(Exchange(client, "SIZE big.txt"), "213 " + std::to_string(size) + "\r\n");

  EXPECT_EQ(Exchange(client, "REST " + std::to_string(size - 3)),
            "350 Requested file action pending further information.\r\n");
  LoopbackClient download = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "RETR big.txt"), kOpening);
  EXPECT_EQ(download.ReadUntilClosed(), "end");
  EXPECT_EQ(ReadReply(client), kClosing);

  // Resuming an upload appends beyond 4 GiB.
  LoopbackClient upload = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "APPE big.txt"), kOpening);
  upload.Send("+more");
  upload.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(Exchange(client, "SIZE big.txt"), "213 " + std::to_string(size + 5) + "\r\n");
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - 7));
  std::string tail(12, '\0');
  in.read(tail.data(), 12);
  EXPECT_EQ(tail, "the end+more");
}

// ALLO is a hint: a size the storage cannot reserve neither refuses the
// upload nor leaves the file at that size.
TEST(DropBoxTransferTest, AllocationHintBeyondWhatTheStorageTakesStillStores) {
  FormFixture form;
  LoopbackClient client = form.ConnectLoggedIn();
  for (const std::string size : {"9223372036854775807", "1000000000000000"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Exchange(client, "ALLO " + size), "200 ALLO Command successful.\r\n");
    LoopbackClient upload = OpenPassive(client);
    EXPECT_EQ(Exchange(client, "STOR hint.txt"), kOpening);
    upload.Send("small");
    upload.Close();
    EXPECT_EQ(ReadReply(client), kClosing);
  }
  EXPECT_EQ(ReadFile(form.Root().Path() + "hint.txt"), "small");
  EXPECT_EQ(ReadFile(form.Root().Path() + "hint(1).txt"), "small");
}

}  // namespace
}  // namespace qftp::test
