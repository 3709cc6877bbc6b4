// An upload onto a storage root that really runs out of space: a small
// tmpfs mounted by the test (root only; skipped where mounting is refused).
// The client must hear of it, the partial file must go, the post-upload
// program must not run, and the server must go on serving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIncomplete = "Upload incomplete: ";
constexpr std::size_t kDiskBytes = 4 << 20;

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// A tmpfs of `size` mounted on `folder` for the object's life. A plain
// unmount that is refused (something still open on it) becomes a lazy one,
// so that no mount outlives the test.
class TmpfsMount {
 public:
  TmpfsMount(std::string folder, const std::string& size) : folder_(std::move(folder)) {
    mounted_ =
        Shell("mount -t tmpfs -o size=" + size + " tmpfs '" + folder_ + "' 2>/dev/null") == 0;
  }
  ~TmpfsMount() {
    if (mounted_ && Shell("umount '" + folder_ + "' 2>/dev/null") != 0) {
      Shell("umount -l '" + folder_ + "'");
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

std::vector<std::string> LinesStartingWith(const RecordingLog& log, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Logged()) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(FullDiskTest, UploadThatFillsTheDiskIsRemovedAndRefusedAndTheServerGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempFolder storage;
  TmpfsMount disk(storage.Path(), "4m");
  if (!disk.mounted()) GTEST_SKIP() << "mount -t tmpfs is refused on this machine";

  // The program records the path it was started for; it lives off the small
  // disk so that it can always write.
  TempFolder scratch;
  const std::string marker = scratch.Path() + "started-for";
  const std::string script = scratch.Path() + "post.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << marker << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  FormOptions options;
  options.data_dir = storage.Path();
  options.post_run = script;
  FormFixture form(options);

  LoopbackClient client = form.ConnectLoggedIn();
  LoopbackClient data = OpenPassive(client);
  ASSERT_EQ(Exchange(client, "STOR scan.pdf"), kOpening);
  try {
    data.Send(std::string(2 * kDiskBytes, 'x'));
  } catch (const std::runtime_error&) {
    // Expected: the server stops taking bytes once the disk is full.
  }
  data.Close();
  EXPECT_EQ(ReadReply(client), kNoSpace);

  EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(storage.Path()); }))
      << "the partial upload was left on disk";
  ASSERT_TRUE(WaitUntil([&] { return form.Log().CountContaining(kIncomplete) > 0; }));
  const std::vector<std::string> incomplete =
      LinesStartingWith(form.Log(), LoggedBy("bob", kIncomplete));
  ASSERT_EQ(incomplete.size(), 1u);
  const std::string& line = incomplete.front();
  const std::string head = LoggedBy("bob", kIncomplete + storage.Path() + "scan.pdf, ");
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  const std::size_t removed = line.find(" bytes removed (", head.size());
  ASSERT_NE(removed, std::string::npos) << line;
  const std::string count = line.substr(head.size(), removed - head.size());
  ASSERT_FALSE(count.empty()) << line;
  ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << line;
  EXPECT_LE(std::stoull(count), kDiskBytes) << "more than the disk can hold: " << line;
  EXPECT_EQ(line.back(), ')') << line;
  EXPECT_EQ(form.Log().CountContaining("Upload complete: "), 0u);
  EXPECT_EQ(form.Log().CountContaining("Execute "), 0u);
  EXPECT_FALSE(fs::exists(marker));

  // The space is free again: the same session stores a small file whole,
  // and the program now runs, for that file only.
  LoopbackClient small = OpenPassive(client);
  ASSERT_EQ(Exchange(client, "STOR note.txt"), kOpening);
  small.Send("still serving");
  small.Close();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_EQ(ReadFile(storage.Path() + "note.txt"), "still serving");
  EXPECT_TRUE(form.Log().WaitFor(
      LoggedBy("bob", "Upload complete: " + storage.Path() + "note.txt, 13 bytes")));
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(marker).find('\n') != std::string::npos; }, 20s));
  EXPECT_EQ(ReadFile(marker), storage.Path() + "note.txt\n");
  EXPECT_EQ(form.Log().CountContaining("Execute "), 1u);
}

}  // namespace
}  // namespace qftp::test
