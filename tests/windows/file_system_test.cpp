// The Windows file system behind the storage policy: folder search with
// hidden and system entries left out, UTF-8 names, sizes and times, and the
// folder and file operations, with either separator.
#include "platform/files/file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "windows/temp_folder.h"
#undef DeleteFile

namespace qftp::platform {
namespace {

namespace fs = std::filesystem;

// The literal is split before "e" because a hex escape swallows every hex digit that follows:
// "\x9Fe" would be read as one oversized escape.
constexpr const char* kWideName =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x97\xA5\xE6\x9C\xAC.txt";
// 2021-03-04 05:06:07 UTC.
constexpr std::int64_t kKnownTime = 1614834367;

// Converts the name to wide characters itself, so the result does not depend on how fs::path reads
// narrow strings.
fs::path Under(const test::WindowsTempFolder& folder, const std::string& utf8_name) {
  return folder.path() / platform::WideFromUtf8(utf8_name);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // caller changes times or attributes. Binary mode keeps the size equal to bytes.size().
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets only the last-write time; the null creation and access times leave those as they are. A
// failed open ends this helper alone, not the calling test, since ASSERT_NE merely returns from
// the function it stands in.
void SetWriteTime(const fs::path& path, std::int64_t unix_seconds) {
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // FILETIME counts 100 ns ticks since 1601, hence ten million per second plus the distance to
  // 1970. kKnownTime becomes 132593079670000000, which is then cut into a low and a high 32-bit
  // half.
  const auto ticks = static_cast<std::uint64_t>(unix_seconds * 10000000 + 116444736000000000);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
  ::CloseHandle(handle);
}

// Every test gets a new fixture object and so a new folder with the same six entries, of which
// three must stay unseen. Tests may therefore delete or add entries without affecting one another,
// but a change to SetUp shifts the entry counts they expect.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Under(folder_, "plain.txt"), "0123456789");
    // Must follow the write, which would otherwise replace the time. The value is odd, so rounding
    // to two seconds would show.
    SetWriteTime(Under(folder_, "plain.txt"), kKnownTime);
    WriteFile(Under(folder_, kWideName), "abc");
    fs::create_directory(Under(folder_, "sub"));
    const std::pair<const char*, DWORD> left_out[] = {
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN},
        {"system.txt", FILE_ATTRIBUTE_SYSTEM},
        {"hidden folder", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const auto& [name, attributes] : left_out) {
      const fs::path path = Under(folder_, name);
      // The directory bit only chooses what to create here. It is masked out below because
      // SetFileAttributesW cannot turn a file into a folder. Attributes come last, once the entry
      // exists.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        fs::create_directory(path);
      } else {
        WriteFile(path, "x");
      }
      ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_DIRECTORY));
    }
  }

  // Collects what one search reports, keyed by name and so in byte order. The names are copied
  // into strings of their own, because the views handed to the callback need not outlive it. An
  // empty map means that nothing was reported.
  std::map<std::string, DirEntryInfo> Visit(FolderDetail detail, const std::string& dir) const {
    std::map<std::string, DirEntryInfo> seen;
    files_.VisitFolder(dir, detail, [&](const DirEntryView& entry) {
      seen[std::string(entry.name)] =
          DirEntryInfo{std::string(entry.name), entry.size, entry.mtime_unix, entry.is_dir};
    });
    return seen;
  }

  test::WindowsTempFolder folder_;
  HostFileSystem files_;
};

TEST_F(WindowsFileSystemTest, FolderSearchLeavesOutHiddenAndSystemEntries) {
  // Either separator, with or without a trailing one.
  std::string slashed = folder_.Utf8();
  // Utf8() ends in a backslash, so the first spelling has a trailing separator; the second has
  // forward slashes and its last character cut off.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (const std::string& dir : {folder_.Utf8(), slashed.substr(0, slashed.size() - 1)}) {
    const auto seen = Visit(FolderDetail::kFull, dir);
    std::vector<std::string> names;
    for (const auto& [name, entry] : seen) names.push_back(name);
    // Byte order puts "." (0x2E) before "G", "p" and "s". The folder's own entries "." and ".."
    // are part of the result.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", kWideName, "plain.txt", "sub"})) << dir;
    // With entries missing, at() would throw and end the test; skipping ahead still checks the
    // other spelling.
    if (seen.size() != 5) continue;
    EXPECT_TRUE(seen.at(".").is_dir);
    EXPECT_TRUE(seen.at("sub").is_dir);
    EXPECT_EQ(seen.at("sub").size, 0);
    EXPECT_FALSE(seen.at("plain.txt").is_dir);
    EXPECT_EQ(seen.at("plain.txt").size, 10);
    EXPECT_EQ(seen.at("plain.txt").mtime_unix, kKnownTime);
    EXPECT_EQ(seen.at(kWideName).size, 3);
  }
  // A missing folder reports nothing at all, not even "." and "..".
  EXPECT_TRUE(Visit(FolderDetail::kFull, folder_.Utf8() + "absent").empty());
}

TEST_F(WindowsFileSystemTest, NamesAndKindsLeaveSizesAndTimesAtZero) {
  const auto seen = Visit(FolderDetail::kNamesAndKinds, folder_.Utf8());
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen.at("sub").is_dir);
  EXPECT_FALSE(seen.at("plain.txt").is_dir);
  // The file really has 10 bytes and a set time, so zeros here show that this level of detail does
  // not fill them in.
  EXPECT_EQ(seen.at("plain.txt").size, 0);
  EXPECT_EQ(seen.at("plain.txt").mtime_unix, 0);
  EXPECT_EQ(files_.ListFolder(folder_.Utf8()).size(), 5u);
}

TEST_F(WindowsFileSystemTest, FileFactsByPath) {
  const std::string base = folder_.Utf8();
  EXPECT_TRUE(files_.FileExists(base + "plain.txt"));
  EXPECT_TRUE(files_.FileExists(base + kWideName));
  EXPECT_FALSE(files_.FileExists(base + "sub"));
  EXPECT_TRUE(files_.FolderExists(base + "sub"));
  // A trailing separator does not stop a folder from being found.
  EXPECT_TRUE(files_.FolderExists(base + "sub/"));
  EXPECT_FALSE(files_.FolderExists(base + "plain.txt"));
  EXPECT_FALSE(files_.FileExists(base + "absent"));
  EXPECT_EQ(files_.FileSize(base + "plain.txt"), 10);
  // A folder has no file size: the answer is nullopt, which differs from the 0 of an empty file.
  EXPECT_EQ(files_.FileSize(base + "sub"), std::nullopt);
  EXPECT_EQ(files_.LastWriteTimeUnix(base + "plain.txt"), kKnownTime);
  EXPECT_EQ(files_.LastWriteTimeUnix(base + "absent"), std::nullopt);
  // The 11 bytes are "plain.txt", a NUL and "x". Cut at the NUL, the path would name the existing
  // plain.txt, so a false answer shows that it is not shortened.
  EXPECT_FALSE(files_.FileExists(base + std::string("plain.txt\0x", 11)));
}

TEST_F(WindowsFileSystemTest, CreatesFoldersWithParentsAndLeavesNothingWhenRefused) {
  const std::string base = folder_.Utf8();
  struct Case {
    std::string path;
    bool made;
    const char* left_behind;  // a parent that must not exist afterwards
  };
  const Case cases[] = {
      {base + "a\\b\\c", true, nullptr},
      {base + "a\\b\\c", true, nullptr},  // exists already
      {base + "m1/m2\\m3", true, nullptr},
      {base + "plain.txt\\x", false, nullptr},   // a file in the way
      {base + "x1\\x2\\bad<name", false, "x1"},  // refused after making parents
      {base + "sub\\y1\\bad|name", false, "sub\\y1"},
  };
  // The cases run in order in one folder: the second finds the path the first made and still
  // reports success. In the last one "sub" existed beforehand, so only "sub\y1" is checked for
  // removal.
  for (const Case& c : cases) {
    EXPECT_EQ(files_.CreateFolderWithParents(c.path), c.made) << c.path;
    EXPECT_EQ(files_.FolderExists(c.path), c.made) << c.path;
    if (c.left_behind != nullptr) {
      EXPECT_FALSE(files_.FolderExists(base + c.left_behind)) << c.path;
    }
  }
}

TEST_F(WindowsFileSystemTest, RemovesOnlyEmptyFoldersAndDeletesOnlyFiles) {
  const std::string base = folder_.Utf8();
  ASSERT_TRUE(files_.CreateFolderWithParents(base + "full\\empty"));
  // "full" still holds "empty", so it must be refused now; the inner folder goes next, and asking
  // for it again fails because it is gone.
  EXPECT_FALSE(files_.RemoveEmptyFolder(base + "full"));
  EXPECT_TRUE(files_.RemoveEmptyFolder(base + "full/empty"));
  EXPECT_FALSE(files_.RemoveEmptyFolder(base + "full/empty"));
  EXPECT_FALSE(files_.RemoveEmptyFolder(base + "plain.txt"));

  EXPECT_FALSE(files_.DeleteFile(base + "sub"));
  EXPECT_TRUE(files_.DeleteFile(base + kWideName));
  EXPECT_FALSE(files_.FileExists(base + kWideName));
  EXPECT_FALSE(files_.DeleteFile(base + kWideName));
}

// A path that is not UTF-8 names nothing: it would reach the wide API with
// U+FFFD in its place, so a file that really has that character in its
// name stands ready to be mistaken for it, and is never touched.
TEST_F(WindowsFileSystemTest, PathsThatAreNotUtf8NameNothing) {
  const std::string base = folder_.Utf8();
  const std::string twin =
      "\xEF\xBF\xBD"
      "x";  // U+FFFD and "x"
  // These decoys exist before the calls, so a path converted with U+FFFD would hit something real
  // instead of failing merely for want of a file.
  WriteFile(Under(folder_, twin + ".txt"), "twin");
  fs::create_directory(Under(folder_, twin + " folder"));
  const std::string latin1 = base + "\xE9x";  // "\xE9" alone is no UTF-8
  EXPECT_FALSE(files_.FileExists(latin1 + ".txt"));
  EXPECT_EQ(files_.FileSize(latin1 + ".txt"), std::nullopt);
  EXPECT_EQ(files_.LastWriteTimeUnix(latin1 + ".txt"), std::nullopt);
  EXPECT_FALSE(files_.DeleteFile(latin1 + ".txt"));
  EXPECT_FALSE(files_.FolderExists(latin1 + " folder"));
  EXPECT_FALSE(files_.RemoveEmptyFolder(latin1 + " folder"));
  EXPECT_TRUE(Visit(FolderDetail::kFull, latin1 + " folder").empty());
  // The faulty bytes stand in the parent, not in the last part, so no parent may be created
  // either.
  EXPECT_FALSE(files_.CreateFolderWithParents(latin1 + " new\\inner"));
  EXPECT_TRUE(fs::is_regular_file(Under(folder_, twin + ".txt")));
  EXPECT_TRUE(fs::is_directory(Under(folder_, twin + " folder")));
  // Five entries from SetUp and the two decoys make seven; a folder created by the refused call
  // would be an eighth.
  EXPECT_EQ(files_.ListFolder(base).size(), 7u) << "nothing made";
}

TEST_F(WindowsFileSystemTest, AbsolutePaths) {
  const std::string base = folder_.Utf8();
  EXPECT_EQ(files_.AbsolutePath(base), base);
  // The slashes stay too: separators of an absolute path are not rewritten.
  EXPECT_EQ(files_.AbsolutePath("C:/data/"), "C:/data/") << "absolute stays as given";
  const std::string current = files_.AbsolutePath("");
  // The shortest possible result is a drive root such as "C:\", three characters; the check also
  // guards the index below.
  ASSERT_GE(current.size(), 3u);
  EXPECT_EQ(current[1], ':');
  EXPECT_EQ(current.back(), '\\');
  // A relative path is joined to the current folder, which already ends in a backslash. Its
  // trailing separator is kept, and in the next case its forward slash becomes a backslash.
  EXPECT_EQ(files_.AbsolutePath("store\\"), current + "store\\");
  EXPECT_EQ(files_.AbsolutePath("store/in"), current + "store\\in");
}

}  // namespace
}  // namespace qftp::platform
