// The upload stream keeps exactly the bytes written at the positions they
// were written to, flushed or not, however the writes are cut and wherever
// the upload starts (a continued upload), also across many ranges that a
// flushed upload writes out while the rest arrives.
#include "app/file_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/file.h"
#include "support/temp_folder.h"

namespace qftp::test {
namespace {

// Bytes that differ at every offset within a long run, so that a piece
// written at the wrong place or twice shows.
std::string SeededBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct StreamCase {
  const char* name;
  bool sync;
  std::size_t existing;  // bytes in the file before the upload
  std::int64_t start;    // where the upload writes from
  std::size_t size;      // bytes uploaded
  std::size_t piece;     // bytes per Write
  // Every other piece goes straight into the file (as an upload received
  // into it does) instead of through Write.
  bool mixed = false;
};

class FileStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Write-out ranges far smaller than the program's, so that a short upload
// crosses many of them and waits for the oldest ones.
constexpr std::size_t kRange = 64 * 1024;

TEST_P(FileStreamTest, KeepsEveryByteWhereItWasWritten) {
  const StreamCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.Path() + "upload.bin";
  const std::string before = SeededBytes(c.existing, 7);
  folder.WriteFile("upload.bin", before);

  const std::string upload = SeededBytes(c.size, 11);
  app::FileStream stream(platform::File::OpenForWriting(path), c.sync);
  stream.SetWriteBehind({kRange, 2});
  stream.SetPosition(c.start);
  for (std::size_t at = 0, piece = 0; at < upload.size(); at += c.piece, ++piece) {
    const std::string_view bytes = std::string_view(upload).substr(at, c.piece);
    if (c.mixed && piece % 2 == 1) {
      ASSERT_TRUE(stream.WriteDirect([&](const platform::File& file, std::int64_t position) {
        EXPECT_EQ(position, c.start + static_cast<std::int64_t>(at));
        file.WriteAt(position, bytes);
        return bytes.size();
      }));
    } else {
      stream.Write(bytes);
    }
  }
  EXPECT_EQ(stream.Position(), c.start + static_cast<std::int64_t>(c.size));
  stream.Finish();

  std::string expected = before.substr(0, static_cast<std::size_t>(c.start)) + upload;
  if (expected.size() < before.size()) expected += before.substr(expected.size());
  const std::string stored = ReadFile(path);
  ASSERT_EQ(stored.size(), expected.size());
  EXPECT_TRUE(stored == expected) << "the stored bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, FileStreamTest,
    ::testing::Values(
        // Many write-out ranges, an odd tail, pieces that do not divide them.
        StreamCase{"FlushedLong", true, 0, 0, 50 * kRange + 12345, 4096 + 3},
        StreamCase{"Unflushed", false, 0, 0, 9 * kRange + 12345, 4096 + 3},
        // A continued upload: the ranges start mid-file, not at zero.
        StreamCase{"FlushedContinued", true, 5 * kRange + 7, 5 * kRange + 7, 50 * kRange, kRange},
        // Overwriting inside a longer file keeps what lies beyond.
        StreamCase{"FlushedInside", true, 30 * kRange, 3 * kRange + 1, 20 * kRange, 1024},
        // Shorter than one range: nothing goes out before the final flush.
        StreamCase{"FlushedShort", true, 0, 0, 1000, 100},
        // Pieces put straight into the file count as written ones.
        StreamCase{"FlushedMixed", true, 0, 0, 50 * kRange + 12345, kRange / 3, true},
        StreamCase{"UnflushedMixedContinued", false, 2 * kRange, 2 * kRange, 9 * kRange, 4099,
                   true}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A file deleted while it is written (by another program) holds nothing
// anyone can fetch: Finish fails with the reason, flushed or not, and the
// follow-up work hears of no finished file while the claim is still held.
TEST(FileStreamEndTest, FinishOfADeletedFileFails) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "flushed" : "unflushed");
    TempFolder folder;
    const std::string path = folder.Path() + "gone.pdf";
    app::FilesInUse table;
    app::FilesInUse::Opened opened =
        table.OpenClaimed([&] { return platform::File::CreateExclusive(path); });
    ASSERT_TRUE(opened.claim);
    int ended = 0;
    app::FileStream stream(
        std::move(opened.file), sync,
        [&](const TTransferOutcome& outcome, const app::FileStream::UploadEnd& end) {
          ++ended;
          EXPECT_EQ(outcome.End, TTransferEnd::LocalFailed);
          EXPECT_EQ(end.finished_size, -1);
          EXPECT_TRUE(end.claim);
        },
        std::move(opened.claim));
    stream.Write("some bytes");
    ASSERT_TRUE(std::filesystem::remove(path));
    try {
      stream.Finish();
      ADD_FAILURE() << "Finish() succeeded";
    } catch (const TStreamError& error) {
      EXPECT_STREQ(error.what(), "the file was deleted during the upload");
      EXPECT_FALSE(error.StorageFull());
    }
    stream.TransferEnded({TTransferEnd::LocalFailed, 10, "the file was deleted during the upload"});
    EXPECT_EQ(ended, 1);
  }
}

// A write-out that the host refuses is a failure with the file's reason,
// never silently lost: the flush that follows may not report it again.
TEST(FileWriteOutTest, RefusedWriteOutThrowsWithTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "the host writes cached data out on its own";
#else
  TempFolder folder;
  folder.WriteFile("a.bin", "abc");
  const platform::File file = platform::File::OpenForWriting(folder.Path() + "a.bin");
  for (const auto& [offset, length] :
       std::vector<std::pair<std::int64_t, std::int64_t> >{{-1, 10}, {0, -5}}) {
    EXPECT_THROW(file.StartWriteOut(offset, length), platform::FileError);
    EXPECT_THROW(file.FinishWriteOut(offset, length), platform::FileError);
  }
  EXPECT_NO_THROW(file.StartWriteOut(0, 3));
  EXPECT_NO_THROW(file.FinishWriteOut(0, 3));
  EXPECT_EQ(ReadFile(folder.Path() + "a.bin"), "abc");
#endif
}

}  // namespace
}  // namespace qftp::test
