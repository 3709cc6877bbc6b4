// One writer per file: while an upload writes a file, other sessions can
// neither delete, fetch, size nor append to it, and concurrent appends each
// land whole at the end. The table's own steps: a file is known however its
// path is spelled, and a claim or deletion cannot come between another
// session's look at the table and its act.
#include "app/files_in_use.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file.h"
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

using Removal = app::FilesInUse::Removal;

app::FilesInUse::Opener Reading(const std::string& path) {
  return [path] {
    try {
      return platform::File::OpenForReading(path);
    } catch (const platform::FileError&) {
      return platform::File();
    }
  };
}

app::FilesInUse::Remover Deleting(const std::string& path) {
  return [path] {
    std::error_code error;
    return fs::remove(path, error);
  };
}

// Every spelling of a claimed file finds it busy: it can be neither opened,
// claimed again nor deleted until the claim goes, and then it can.
TEST(FilesInUseTableTest, AClaimedFileIsBusyUnderEverySpelling) {
  TempFolder folder;
  const std::string path = folder.Path() + "a.pdf";
  folder.WriteFile("a.pdf", "abc");
  fs::create_hard_link(path, folder.Path() + "hard.pdf");
  fs::create_symlink(path, folder.Path() + "soft.pdf");
  app::FilesInUse table;
  app::FilesInUse::Opened upload =
      table.OpenClaimed([&] { return platform::File::OpenForAppending(path); });
  ASSERT_TRUE(upload.file.valid());
  ASSERT_TRUE(upload.claim);
  for (const std::string spelling : {"a.pdf", "hard.pdf", "soft.pdf", "./a.pdf"}) {
    SCOPED_TRACE(spelling);
    const std::string other = folder.Path() + spelling;
    const app::FilesInUse::Opened reading = table.OpenUnclaimed(Reading(other));
    EXPECT_TRUE(reading.busy);
    EXPECT_FALSE(reading.file.valid());
    const app::FilesInUse::Opened second = table.OpenClaimed(Reading(other));
    EXPECT_TRUE(second.busy);
    EXPECT_FALSE(second.claim);
    EXPECT_EQ(table.RemoveUnclaimed(Reading(other), Deleting(other)), Removal::kBusy);
    EXPECT_TRUE(fs::exists(other));
  }
  upload.claim.Release();
  const app::FilesInUse::Opened reading = table.OpenUnclaimed(Reading(path));
  EXPECT_FALSE(reading.busy);
  EXPECT_TRUE(reading.file.valid());
  EXPECT_EQ(table.RemoveUnclaimed(Reading(path), Deleting(path)), Removal::kRemoved);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(table.RemoveUnclaimed(Reading(path), Deleting(path)), Removal::kMissing);
  const app::FilesInUse::Opened none = table.OpenClaimed(Reading(path));
  EXPECT_FALSE(none.file.valid() || none.busy || none.claim);
}

// A failed upload removes its own file only: not once its claim is given
// back, and not another file made under the name after its own was deleted.
TEST(FilesInUseTableTest, RemoveOwnRemovesOnlyTheClaimedFile) {
  TempFolder folder;
  const std::string path = folder.Path() + "a.pdf";
  app::FilesInUse table;
  const auto create = [&] { return platform::File::CreateExclusive(path); };

  app::FilesInUse::Opened first = table.OpenClaimed(create);
  ASSERT_TRUE(first.claim);
  fs::remove(path);
  app::FilesInUse::Opened second = table.OpenClaimed(create);
  ASSERT_TRUE(second.claim);
  EXPECT_EQ(table.RemoveOwn(first.claim, Reading(path), Deleting(path)), Removal::kMissing);
  EXPECT_TRUE(fs::exists(path));

  app::FilesInUse::Claim given_back = std::move(second.claim);
  given_back.Release();
  EXPECT_EQ(table.RemoveOwn(given_back, Reading(path), Deleting(path)), Removal::kBusy);
  EXPECT_TRUE(fs::exists(path));

  app::FilesInUse::Opened third = table.OpenClaimed(Reading(path));
  ASSERT_TRUE(third.claim);
  EXPECT_EQ(table.RemoveOwn(third.claim, Reading(path), Deleting(path)), Removal::kRemoved);
  EXPECT_FALSE(fs::exists(path));
}

// An opener that fails leaves the table as it was, and unlocked.
TEST(FilesInUseTableTest, AFailingOpenerChangesNothing) {
  TempFolder folder;
  const std::string path = folder.Path() + "a.pdf";
  app::FilesInUse table;
  const app::FilesInUse::Opener failing = [&]() -> platform::File {
    throw platform::FileError("Cannot open file " + path);
  };
  EXPECT_THROW(table.OpenClaimed(failing), platform::FileError);
  EXPECT_THROW(table.OpenUnclaimed(failing), platform::FileError);
  EXPECT_THROW(table.RemoveUnclaimed(failing, Deleting(path)), platform::FileError);
  const app::FilesInUse::Opened created =
      table.OpenClaimed([&] { return platform::File::CreateExclusive(path); });
  EXPECT_TRUE(created.claim);
}

// Uploads creating a name and deletions of it, on two threads as fast as
// they go: a file is never deleted while an upload holds it, and a deletion
// that finds no claim really deletes. With the claim taken after the
// creation, a deletion in between left the upload writing into a file that
// was gone.
TEST(FilesInUseTableTest, NoDeletionComesBetweenCreationAndClaim) {
  constexpr int kRounds = 20000;
  TempFolder folder;
  const std::string path = folder.Path() + "a.pdf";
  app::FilesInUse table;
  std::atomic<bool> done{false};
  std::future<int> deletions = std::async(std::launch::async, [&] {
    int removed = 0;
    while (!done) {
      if (table.RemoveUnclaimed(Reading(path), Deleting(path)) == Removal::kRemoved) ++removed;
    }
    return removed;
  });
  int created = 0;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    app::FilesInUse::Opened upload =
        table.OpenClaimed([&] { return platform::File::CreateExclusive(path); });
    if (!upload.file.valid()) continue;  // the last round's file is not deleted yet
    ++created;
    upload.file.WriteAt(0, "x");
    if (!upload.file.Linked()) ++lost;
  }
  done = true;
  const int removed = deletions.get();
  EXPECT_EQ(lost, 0) << "of " << created << " files created";
  EXPECT_GT(created, 0);
  EXPECT_EQ(removed + (fs::exists(path) ? 1 : 0), created);
}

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

    EXPECT_EQ(Exchange(other, "DELE " + name), kBeingUploaded);
    EXPECT_EQ(Exchange(other, "SIZE " + name), kBeingUploaded);
    for (const char* command : {"RETR ", "APPE "}) {
      LoopbackClient data = OpenPassive(other);
      EXPECT_EQ(Exchange(other, command + name), kBeingUploaded) << command;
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
        if (reply == kBeingUploaded) {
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
