// One writer per file: while an upload writes a file, other sessions can
// neither delete, fetch, size nor append to it, and concurrent appends each
// land whole at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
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

constexpr const char* kOpening = "150 File status okay; about to open data connection.\r\n";
constexpr const char* kBusy =
    "450 Requested file action not taken: the file is being uploaded.\r\n";

TEST(FilesInUseTest, AFileBeingUploadedIsRefusedToEveryOtherSession) {
  constexpr int kRounds = 100;
  TempFolder scratch;
  const std::string runs = scratch.Path() + "runs";
  const std::string script = scratch.Path() + "post.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << runs << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  FormOptions options;
  options.post_run = script;
  FormFixture form(options);
  LoopbackClient writer = form.ConnectLoggedIn();
  LoopbackClient other = form.ConnectLoggedIn("eve");
  const std::string first(40000, 'a');
  const std::string second(40000, 'b');
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "f" + std::to_string(round) + ".pdf";
    const std::string path = form.Root().Path() + name;
    LoopbackClient upload = OpenPassive(writer);
    ASSERT_EQ(Exchange(writer, "STOR " + name), kOpening);
    upload.Send(first);
    ASSERT_TRUE(WaitUntil([&] { return fs::file_size(path) == first.size(); }));

    EXPECT_EQ(Exchange(other, "DELE " + name), kBusy);
    EXPECT_EQ(Exchange(other, "SIZE " + name), kBusy);
    for (const char* command : {"RETR ", "APPE "}) {
      LoopbackClient data = OpenPassive(other);
      EXPECT_EQ(Exchange(other, command + name), kBusy) << command;
    }

    upload.Send(second);
    upload.Close();
    EXPECT_EQ(ReadReply(writer), kClosing);
    EXPECT_EQ(ReadFile(path), first + second);
    // Whole now, and free for everyone the moment 226 was sent.
    EXPECT_EQ(Exchange(other, "SIZE " + name),
              "213 " + std::to_string(first.size() + second.size()) + "\r\n");
  }
  // One post-upload run for each upload, each with its own file.
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream in(runs);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n') == kRounds;
  }));
  std::ifstream in(runs);
  std::set<std::string> files;
  for (std::string line; std::getline(in, line);) files.insert(line);
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kRounds));
}

TEST(FilesInUseTest, ConcurrentAppendsEachLandWholeAtTheEnd) {
  constexpr int kWriters = 10;
  constexpr std::size_t kBlock = 1 << 20;
  FormFixture form;
  form.Root().WriteFile("log.txt", "start\n");
  std::vector<std::future<int>> appends;
  for (int i = 0; i < kWriters; ++i) {
    appends.push_back(std::async(std::launch::async, [&form, i] {
      LoopbackClient client = form.ConnectLoggedIn();
      // A busy file is refused; the client tries again until it is its turn.
      for (int tries = 1;; ++tries) {
        LoopbackClient data = OpenPassive(client);
        const std::string reply = Exchange(client, "APPE log.txt");
        if (reply == kBusy) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        if (reply != kOpening) return -1;
        data.Send(std::string(kBlock, static_cast<char>('A' + i)));
        data.Close();
        return ReadReply(client) == kClosing ? tries : -1;
      }
    }));
  }
  for (auto& append : appends) EXPECT_GT(append.get(), 0);
  const std::string all = ReadFile(form.Root().Path() + "log.txt");
  ASSERT_EQ(all.size(), 6 + kWriters * kBlock);
  EXPECT_EQ(all.substr(0, 6), "start\n");
  std::set<char> blocks;
  for (int i = 0; i < kWriters; ++i) {
    const std::string block = all.substr(6 + i * kBlock, kBlock);
    EXPECT_EQ(block, std::string(kBlock, block[0])) << "block " << i << " is mixed";
    blocks.insert(block[0]);
  }
  EXPECT_EQ(blocks.size(), static_cast<std::size_t>(kWriters));
}

}  // namespace
}  // namespace qftp::test
