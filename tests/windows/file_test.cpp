// Files of the storage side on Windows: exclusive creation, reads and
// writes at 64-bit offsets, sizes, and the error texts the policy shows.
#include "platform/files/file.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "windows/temp_folder.h"

namespace qftp::platform {
namespace {

// The value is 5368709127. Cut to 32 bits it would be 1073741831, so a lost high half would read
// and write at a visibly wrong place.
constexpr std::int64_t kBeyond4GiB = (std::int64_t{5} << 30) + 7;

// Makes a single ReadAt call and shrinks the buffer to the count returned, so a read across the
// end gives a shorter string and one at the end an empty one.
std::string ReadAll(const File& file, std::int64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  const std::size_t got = file.ReadAt(offset, bytes);
  bytes.resize(got);
  return bytes;
}

TEST(WindowsFileTest, CreateExclusiveTakesAFreeNameOnlyOnce) {
  const test::WindowsTempFolder folder;
  const std::string path = folder.Utf8() +
                           "Gr\xC3\xBC\xC3\x9F"
                           "e \xE6\x97\xA5\xE6\x9C\xAC.bin";
  File first = File::CreateExclusive(path);
  ASSERT_TRUE(first.valid());
  // A taken name is an expected outcome and gives an invalid File, without an exception. A folder
  // that cannot hold the file throws instead, as checked below, so callers must handle both.
  EXPECT_FALSE(File::CreateExclusive(path).valid());
  ASSERT_TRUE(std::filesystem::create_directory(folder.path() / L"taken"));
  EXPECT_FALSE(File::CreateExclusive(folder.Utf8() + "taken").valid()) << "a folder takes the name";
  const std::string hopeless = folder.Utf8() + "missing\\file.bin";
  try {
    (void)File::CreateExclusive(hopeless);
    ADD_FAILURE() << "created below a missing folder";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file " + hopeless);
  }
}

// A device's name is taken wherever it stands (an upload is numbered instead)
// and never opened; names that merely look alike are plain files.
TEST(WindowsFileTest, DeviceNamesAreTakenAndNeverOpened) {
  const test::WindowsTempFolder folder;
  // The list covers either case, a blank or dot after the name, several extensions, and a
  // superscript digit (the bytes C2 B9) in place of "1".
  for (const char* device : {"NUL", "nul.txt", "Con .txt", "aux.", "PRN.tar.gz", "COM1.log", "lpt9",
                             "COM\xC2\xB9.txt", "conout$.txt"}) {
    const std::string path = folder.Utf8() + device;
    EXPECT_FALSE(File::CreateExclusive(path).valid()) << device;
    EXPECT_THROW((void)File::OpenForReading(path), FileError) << device;
    EXPECT_THROW((void)File::OpenForWriting(path), FileError) << device;
  }
  // Near misses: extra letters or digits after the name, a port name with two digits or none, and
  // a device name that is only the extension.
  for (const char* plain : {"nul1.txt", "CONSOLE.txt", "COM10.txt", "lpt.txt", "x.nul", "aux_"}) {
    File file = File::CreateExclusive(folder.Utf8() + plain);
    EXPECT_TRUE(file.valid()) << plain;
  }
}

TEST(WindowsFileTest, OpeningAnythingButAFileFailsWithItsPath) {
  const test::WindowsTempFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder.path() / L"sub"));
  // A folder and a missing file must fail alike, for reading and for writing, with the path in the
  // text exactly as given.
  for (const std::string& path : {folder.Utf8() + "sub", folder.Utf8() + "absent.txt"}) {
    for (const auto open : {&File::OpenForReading, &File::OpenForWriting}) {
      try {
        (void)open(path);
        ADD_FAILURE() << "opened " << path;
      } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file " + path);
      }
    }
  }
}

// A path that is not UTF-8 opens nothing and creates nothing: on its way
// to the wide API it would become U+FFFD, another file's name.
TEST(WindowsFileTest, PathsThatAreNotUtf8OpenAndCreateNothing) {
  const test::WindowsTempFolder folder;
  const std::string twin = folder.Utf8() +
                           "\xEF\xBF\xBD"
                           "x.bin";  // U+FFFD and "x.bin"
  {
    // The decoy holds known bytes, so both opening it by mistake and changing it would be noticed.
    File file = File::CreateExclusive(twin);
    ASSERT_TRUE(file.valid());
    file.WriteAt(0, "twin");
  }
  const std::string latin1 = folder.Utf8() +
                             "\xE9"
                             "x.bin";
  for (const auto open : {&File::OpenForReading, &File::OpenForWriting, &File::OpenForAppending}) {
    EXPECT_THROW((void)open(latin1), FileError);
  }
  // It has to throw: an invalid File would say that the name is taken, and another number would
  // not help a name that cannot be converted.
  try {
    (void)File::CreateExclusive(latin1);
    ADD_FAILURE() << "created a file for a name that is not UTF-8";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file " + latin1);
  }
  EXPECT_EQ(ReadAll(File::OpenForReading(twin), 0, 10), "twin");
  // The iterator leaves out "." and "..", so one entry means the decoy alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(WindowsFileTest, ReadsAndWritesAtOffsetsBeyondFourGiB) {
  const test::WindowsTempFolder folder;
  const std::string path = folder.Utf8() + "big.bin";
  {
    File file = File::CreateExclusive(path);
    ASSERT_TRUE(file.valid());
    file.WriteAt(0, "head");
    file.Resize(kBeyond4GiB);  // extended with zero bytes (sparse where the host can)
    EXPECT_EQ(file.Size(), kBeyond4GiB);
    file.WriteAt(kBeyond4GiB, "tail");
    EXPECT_EQ(file.Size(), kBeyond4GiB + 4);
  }
  // Opening for writing keeps the content and also allows reading, which the next checks rely on.
  File file = File::OpenForWriting(path);
  EXPECT_EQ(ReadAll(file, 0, 4), "head");
  // Starts two bytes before the tail, so it takes the last two bytes of the extended gap and then
  // "tail". The explicit length 6 is needed because the literal begins with NULs.
  EXPECT_EQ(ReadAll(file, kBeyond4GiB - 2, 6), std::string("\0\0tail", 6));
  // This offset is exactly the file's size, where a read returns 0 bytes and does not throw.
  EXPECT_EQ(ReadAll(file, kBeyond4GiB + 4, 8), "") << "the end reads as nothing";
  // Resize also shortens: of "head" only "he" is left, which the reader below gets although it
  // asks for 10 bytes.
  file.Resize(2);
  EXPECT_EQ(file.Size(), 2);
  file.Close();
  file.Close();  // idempotent
  const File reader = File::OpenForReading(path);
  EXPECT_EQ(ReadAll(reader, 0, 10), "he");
}

TEST(WindowsFileTest, AnOpenFileCanBeDeletedAndReadByOthers) {
  const test::WindowsTempFolder folder;
  const std::string path = folder.Utf8() + "shared.txt";
  const File writer = File::CreateExclusive(path);
  writer.WriteAt(0, "shared");
  // The writer is still open, so this works only if each handle's sharing mode admits the other's
  // access.
  const File reader = File::OpenForReading(path);
  EXPECT_EQ(ReadAll(reader, 0, 6), "shared");
  // Windows refuses to delete an open file unless every handle to it was opened with delete
  // sharing, so this covers the writer and the reader together.
  EXPECT_TRUE(::DeleteFileW(platform::WideFromUtf8(path).c_str()));
}

}  // namespace
}  // namespace qftp::platform
