// DELE racing the start of an upload of the same name, over real sockets:
// whichever comes first, an upload answered 226 left its file on disk with
// exactly the bytes it was told were stored, never a file deleted under it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDeleted = "250 Requested file action okay, completed.\r\n";
constexpr const char* kMissing = "550 File not found.\r\n";

// How many rounds a case runs: QFTP_RACE_ROUNDS when set (for a long run by
// hand), otherwise as many as fit in a couple of seconds.
struct Rounds {
  Rounds() {
    if (const char* text = std::getenv("QFTP_RACE_ROUNDS")) fixed = std::atoi(text);
  }
  bool More(int done) const {
    if (fixed > 0) return done < fixed;
    return std::chrono::steady_clock::now() - start < 2s;
  }
  int fixed = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Waits without giving up the processor: far finer than a sleep.
void Spin(std::chrono::microseconds gap) {
  const auto until = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < until) {
  }
}

struct RaceCase {
  const char* name;
  const char* upload;  // STOR or APPE
  bool existing;       // the name holds a recent file before the round
};

void PrintTo(const RaceCase& c, std::ostream* out) {
  *out << c.name;
}

class UploadDeleteRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(UploadDeleteRaceTest, NoUploadIsConfirmedForAFileThatIsGone) {
  const RaceCase& c = GetParam();
  FormFixture form;
  LoopbackClient uploader = form.ConnectLoggedIn();
  LoopbackClient deleter = form.ConnectLoggedIn("eve");
  const std::string base = "before the upload,";
  std::map<std::string, int> seen;  // how the rounds ended, for the trace
  const Rounds rounds;
  int round = 0;
  for (; rounds.More(round); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "r" + std::to_string(round) + ".pdf";
    const std::string path = form.Root().Path() + name;
    if (c.existing) form.Root().WriteFile(name, base);
    const std::string bytes = "upload of round " + std::to_string(round);
    LoopbackClient data = OpenPassive(uploader);

    // The DELE goes shortly before or after the upload's command, by a gap
    // that sweeps round by round across the time the upload takes to open
    // its file.
    const int gap = round % 100 * 3 - 60;
    LoopbackClient& first = gap < 0 ? deleter : uploader;
    LoopbackClient& second = gap < 0 ? uploader : deleter;
    first.Send(gap < 0 ? "DELE " + name + "\r\n" : std::string(c.upload) + " " + name + "\r\n");
    Spin(std::chrono::microseconds(std::abs(gap)));
    second.Send(gap < 0 ? std::string(c.upload) + " " + name + "\r\n" : "DELE " + name + "\r\n");
    const std::string opened = ReadReply(uploader);
    const std::string deleted = ReadReply(deleter);
    ASSERT_EQ(opened, kOpening);
    ASSERT_TRUE(deleted == kDeleted || deleted == kBeingUploaded || deleted == kMissing) << deleted;
    // The DELE is over before the data ends: only its race with the
    // upload's start is tried here.
    data.Send(bytes);
    data.Close();
    const std::string ended = ReadReply(uploader);
    ++seen[deleted.substr(0, 3) + "/" + ended.substr(0, 3)];

    // A DELE either came first or was refused: the upload completes either way.
    ASSERT_EQ(ended, kClosing) << "DELE got " << deleted;
    ASSERT_TRUE(fs::exists(path)) << "226 for a file that is gone; DELE got " << deleted;
    // An append whose file was deleted first stores the name anew.
    const bool appended = c.existing && deleted != kDeleted;
    ASSERT_EQ(ReadFile(path), (appended ? base : "") + bytes) << "DELE got " << deleted;
  }
  std::string tally;
  for (const auto& [ending, count] : seen) tally += " " + ending + ":" + std::to_string(count);
  std::cout << round << " rounds (DELE/upload):" << tally << "\n";
}

INSTANTIATE_TEST_SUITE_P(Uploads, UploadDeleteRaceTest,
                         ::testing::Values(RaceCase{"Store", "STOR", false},
                                           RaceCase{"Append", "APPE", true}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace qftp::test
