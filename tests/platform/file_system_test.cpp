// The host file system: folder search with its filters, existence tests,
// folder creation and removal, last-write times and the start-up resolution
// of relative paths. Works in a fresh temporary folder per test.
#include "platform/files/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qftp::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, so that whole listings can be compared exactly and nothing is
// shared between tests running side by side.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, which is why the string is not const; afterwards it holds
    // the name of the folder made.
    std::string pattern = (fs::temp_directory_path() / "qftp-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    // Clean-up errors are collected and dropped, as the throwing overloads would turn them into
    // test failures.
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The stream is a temporary, closed at the end of the statement, so the file has its full size
  // when the caller goes on. Folders named in `name` must exist already.
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }

  // The listing of `dir` keyed by name; fails the test on a duplicate name.
  std::map<std::string, DirEntryInfo> ListByName(const std::string& dir) {
    std::map<std::string, DirEntryInfo> by_name;
    for (const DirEntryInfo& entry : fs_.ListFolder(dir)) {
      // emplace refuses a name it already holds, so an entry reported twice fails here instead of
      // vanishing into the map.
      EXPECT_TRUE(by_name.emplace(entry.name, entry).second) << entry.name;
    }
    return by_name;
  }

  // The same through the visitor with the given detail.
  std::map<std::string, DirEntryInfo> VisitByName(const std::string& dir, FolderDetail detail) {
    std::map<std::string, DirEntryInfo> by_name;
    fs_.VisitFolder(dir, detail, [&by_name](const DirEntryView& entry) {
      // The name is copied into a string of its own because the map outlives the callback.
      const DirEntryInfo info{std::string(entry.name), entry.size, entry.mtime_unix, entry.is_dir};
      EXPECT_TRUE(by_name.emplace(info.name, info).second) << info.name;
    });
    return by_name;
  }

  HostFileSystem fs_;
  std::string dir_;  // ends with "/"
};

TEST_F(FileSystemTest, ListFolderFiltersHiddenAndSystemEntries) {
  WriteFile("plain.txt", "12345");
  WriteFile(".hidden", "x");
  fs::create_directory(dir_ + "sub");
  fs::create_directory(dir_ + ".hidden_dir");
  // A pipe is neither file nor folder, so the listing must leave it out, as it does the link to
  // nowhere.
  ASSERT_EQ(::mkfifo((dir_ + "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_ + "nowhere", dir_ + "broken");
  fs::create_directory_symlink(dir_ + "sub", dir_ + "link_to_sub");
  fs::create_symlink(dir_ + "plain.txt", dir_ + "link_to_file");
  // Bytes that are not valid UTF-8, a newline and a control character must all come back
  // unchanged. The literal is split because \x takes every hex digit that follows: unsplit, \x01
  // and the b of "bytes" would become the single byte 0x1b.
  const std::string odd_name =
      "\x80\xa0\xff name\nwith\x01"
      "bytes";
  WriteFile(odd_name, "ab");

  const auto listing = ListByName(dir_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : listing) names.push_back(name);
  const std::vector<std::string> expected = {
      "\x80\xa0\xff name\nwith\x01"
      "bytes",
      ".",
      "..",
      "link_to_file",
      "link_to_sub",
      "plain.txt",
      "sub"};
  // The map yields names in std::string order, which compares bytes as unsigned values, so the
  // name starting with 0x80 comes last rather than first as written above.
  std::vector<std::string> sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(names, sorted_expected);

  struct Case {
    std::string name;
    bool is_dir;
    std::int64_t size;
  };
  // Folders are expected to report size 0, whatever the host says of them. A link reports its
  // target's facts: link_to_file has the 5 bytes of plain.txt, not the length of the path stored
  // in the link.
  const Case cases[] = {
      {".", true, 0},           {"..", true, 0},         {"sub", true, 0},
      {"link_to_sub", true, 0}, {"plain.txt", false, 5}, {"link_to_file", false, 5},
      {odd_name, false, 2},
  };
  for (const Case& c : cases) {
    const auto it = listing.find(c.name);
    ASSERT_NE(it, listing.end()) << c.name;
    EXPECT_EQ(it->second.is_dir, c.is_dir) << c.name;
    EXPECT_EQ(it->second.size, c.size) << c.name;
  }

  const auto mtime = fs_.LastWriteTimeUnix(dir_ + "plain.txt");
  ASSERT_TRUE(mtime.has_value());
  EXPECT_EQ(listing.at("plain.txt").mtime_unix, *mtime);
  // A floor in Unix seconds, which catches a time left at zero or counted from some later epoch.
  EXPECT_GT(*mtime, 1'600'000'000);
}

TEST_F(FileSystemTest, NamesAndKindsListTheSameEntriesWithoutSizesOrTimes) {
  WriteFile("plain.txt", "12345");
  WriteFile(".hidden", "x");
  fs::create_directory(dir_ + "sub");
  ASSERT_EQ(::mkfifo((dir_ + "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_ + "nowhere", dir_ + "broken");
  fs::create_directory_symlink(dir_ + "sub", dir_ + "link_to_sub");
  fs::create_symlink(dir_ + "plain.txt", dir_ + "link_to_file");
  fs::create_symlink(dir_ + "pipe", dir_ + "link_to_pipe");

  const auto full = VisitByName(dir_, FolderDetail::kFull);
  const auto names = VisitByName(dir_, FolderDetail::kNamesAndKinds);
  // Equal counts, together with every full entry being found by name below, prove that both visits
  // gave the same set. Ten entries are there, dots included; .hidden, pipe, broken and
  // link_to_pipe drop out, leaving six.
  ASSERT_EQ(full.size(), names.size());
  EXPECT_EQ(full.size(), 6u);  // ".", "..", plain.txt, sub and the two good links
  for (const auto& [name, entry] : full) {
    const auto it = names.find(name);
    ASSERT_NE(it, names.end()) << name;
    // The kind must be right even in the cheaper listing: link_to_sub still counts as a folder, so
    // links have to be followed there too.
    EXPECT_EQ(it->second.is_dir, entry.is_dir) << name;
    EXPECT_EQ(it->second.size, 0) << name;
    EXPECT_EQ(it->second.mtime_unix, 0) << name;
  }
}

TEST_F(FileSystemTest, LargeFoldersKeepTheHostsOrderAndEveryEntrysFacts) {
  // Enough entries that the host is asked about them in parts at once; each
  // must still get its own facts, and the visits keep the host's order.
  constexpr int kEntries = 1500;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "e" + std::to_string(i);
    // Remainders 7, 9 and 11 each occur 30 times in 1500, which scatters the special entries
    // through the whole listing.
    if (i % 50 == 7) {
      fs::create_directory(dir_ + name);
    } else if (i % 50 == 9) {
      fs::create_symlink(dir_ + "nowhere", dir_ + name);  // broken: left out
    } else if (i % 50 == 11) {
      WriteFile("." + name, "x");  // hidden: left out
    } else {
      WriteFile(name, "");
      // Every file gets a length of its own, 3 times its number (e100 has 300 bytes), so facts
      // handed to the wrong entry show up as a wrong size.
      fs::resize_file(dir_ + name, static_cast<std::uintmax_t>(i) * 3);
    }
  }
  std::vector<std::string> full_order;
  std::vector<std::string> names_order;
  std::size_t checked = 0;
  fs_.VisitFolder(dir_, FolderDetail::kFull, [&](const DirEntryView& entry) {
    full_order.emplace_back(entry.name);
    // The dot entries carry no number, and stoi would throw on them.
    if (entry.name == "." || entry.name == "..") return;
    // The name alone tells what to expect: "e57" gives 57, and 57 % 50 is 7, so it must be a
    // folder.
    const int i = std::stoi(std::string(entry.name.substr(1)));
    EXPECT_EQ(entry.is_dir, i % 50 == 7) << entry.name;
    EXPECT_EQ(entry.size, entry.is_dir ? 0 : i * 3) << entry.name;
    EXPECT_GT(entry.mtime_unix, 1'600'000'000) << entry.name;
    ++checked;
  });
  fs_.VisitFolder(dir_, FolderDetail::kNamesAndKinds,
                  [&](const DirEntryView& entry) { names_order.emplace_back(entry.name); });
  // Of 1500 entries, 2 * 1500 / 50 = 60 are left out, 30 broken links and 30 hidden files, so 1440
  // must have been checked.
  EXPECT_EQ(checked, static_cast<std::size_t>(kEntries - 2 * kEntries / 50));
  // Vectors are compared, not sets, so a difference in order fails too. This relies on the folder
  // staying unchanged between the two visits.
  EXPECT_EQ(full_order, names_order);
}

TEST_F(FileSystemTest, ListFolderOfAnEmptyFolderHoldsOnlyTheDotEntries) {
  const auto listing = ListByName(dir_);
  EXPECT_EQ(listing.size(), 2u);
  EXPECT_TRUE(listing.count(".") && listing.count(".."));
}

TEST_F(FileSystemTest, ListFolderOfWhatCannotBeListedIsEmpty) {
  WriteFile("file", "x");
  EXPECT_TRUE(fs_.ListFolder(dir_ + "missing").empty());
  EXPECT_TRUE(fs_.ListFolder(dir_ + "file").empty());
  EXPECT_TRUE(fs_.ListFolder("").empty());
  // The length is passed because the constructor would otherwise stop at the zero byte. A path cut
  // short there would name dir_ itself, which can be listed, so an empty result shows that the
  // zero byte was not taken as the end.
  EXPECT_TRUE(fs_.ListFolder(dir_ + std::string("\0x", 2)).empty());

  fs::create_directory(dir_ + "locked");
  WriteFile("locked/inside", "x");
  ASSERT_EQ(::chmod((dir_ + "locked").c_str(), 0), 0);
  const auto locked = fs_.ListFolder(dir_ + "locked");  // must not throw
  if (::geteuid() != 0) {                               // root ignores permissions
    EXPECT_TRUE(locked.empty());
  }
}

TEST_F(FileSystemTest, ExistenceFollowsLinksAndTellsFilesFromFolders) {
  WriteFile("file", "x");
  fs::create_directory(dir_ + "folder");
  fs::create_directory_symlink(dir_ + "folder", dir_ + "folder_link");
  fs::create_symlink(dir_ + "nowhere", dir_ + "broken");
  ASSERT_EQ(::mkfifo((dir_ + "pipe").c_str(), 0600), 0);

  struct Case {
    std::string name;
    bool folder;
    bool file;
  };
  // The empty name stands for dir_ itself, and "file/x" tries to pass through a file as if it were
  // a folder. The pipe exists, yet both tests must deny it.
  const Case cases[] = {
      {"file", false, true},    {"folder", true, false}, {"folder_link", true, false},
      {"broken", false, false}, {"pipe", false, false},  {"missing", false, false},
      {"file/x", false, false}, {"", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_.FolderExists(dir_ + c.name), c.folder) << c.name;
    EXPECT_EQ(fs_.FileExists(dir_ + c.name), c.file) << c.name;
    // Only files have a last-write time here: for a folder the result is empty although the folder
    // exists.
    EXPECT_EQ(fs_.LastWriteTimeUnix(dir_ + c.name).has_value(), c.file) << c.name;
  }
  // The 5 keeps the zero byte after "file". Cut off at that byte, the path would name the file
  // that exists.
  EXPECT_FALSE(fs_.FileExists(dir_ + std::string("file\0", 5) + "x"));
}

TEST_F(FileSystemTest, CreateFolderWithParents) {
  WriteFile("file", "x");
  struct Case {
    std::string path;
    bool created;
  };
  // The order matters, as later rows build on folders made by earlier ones. True means that the
  // folder is there afterwards, not that this call made it.
  const Case cases[] = {
      {"a/b/c", true},     {"a/b/c", true},  // already there
      {"a/b", true},                         // an existing parent
      {"a//d/./e/", true}, {"file", false},  // a file is in the way
      {"file/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_.CreateFolderWithParents(dir_ + c.path), c.created) << c.path;
  }
  EXPECT_TRUE(fs_.FolderExists(dir_ + "a/b/c"));
  // The doubled slash and the dot in "a//d/./e/" add no levels of their own.
  EXPECT_TRUE(fs_.FolderExists(dir_ + "a/d/e"));
  EXPECT_FALSE(fs_.CreateFolderWithParents(""));
}

// A request the host refuses part-way (a name too long for it at the end,
// or a whole path beyond the host's limit) leaves the folder as it was.
TEST_F(FileSystemTest, FailedCreateFolderWithParentsLeavesNothingBehind) {
  std::string deep;
  // 3000 levels of two characters make 6000, beyond the 4096 Linux allows for a path, though each
  // single name is short.
  for (int level = 0; level < 3000; ++level) deep += "a/";
  // A name of 300 characters exceeds the usual limit of 255, but n1 and n2 before it are
  // acceptable. They may be made before the refusal comes, and must then be removed again.
  const std::string cases[] = {
      "n1/n2/" + std::string(300, 'x'),
      "n1/n2/" + std::string(300, 'x') + "/n3",
      deep + "end",
  };
  for (const std::string& path : cases) {
    EXPECT_FALSE(fs_.CreateFolderWithParents(dir_ + path)) << path.substr(0, 40);
    EXPECT_TRUE(fs::is_empty(dir_)) << path.substr(0, 40);
  }
  // Folders that were there before stay.
  fs::create_directories(dir_ + "kept");
  // Here "kept" is empty apart from what the call makes, so undoing one level too many would
  // remove it as well.
  EXPECT_FALSE(fs_.CreateFolderWithParents(dir_ + "kept/n1/" + std::string(300, 'x')));
  EXPECT_TRUE(fs_.FolderExists(dir_ + "kept"));
  EXPECT_TRUE(fs::is_empty(dir_ + "kept"));
}

TEST_F(FileSystemTest, RemoveEmptyFolder) {
  fs::create_directories(dir_ + "empty");
  fs::create_directories(dir_ + "full/inner");
  WriteFile("file", "x");
  struct Case {
    std::string path;
    bool removed;
  };
  // The rows run in order: the second "empty" fails because the first removed it. A plain file is
  // refused too, not deleted.
  const Case cases[] = {
      {"empty", true}, {"empty", false}, {"full", false}, {"missing", false}, {"file", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_.RemoveEmptyFolder(dir_ + c.path), c.removed) << c.path;
  }
  EXPECT_TRUE(fs_.FolderExists(dir_ + "full/inner"));
}

TEST_F(FileSystemTest, AbsolutePathResolvesAgainstTheCurrentFolder) {
  const std::string cwd = fs::current_path().string();
  // The root already ends in a slash; adding another would give "//data/" instead of "/data/".
  const std::string base = cwd == "/" ? cwd : cwd + "/";
  struct Case {
    std::string path;
    std::string absolute;
  };
  // Paths are joined as text: they need not exist, "./" is not tidied away, and a trailing slash
  // is kept. An empty path gives the current folder with its slash.
  const Case cases[] = {
      {"/already/there/", "/already/there/"},        {"/x", "/x"}, {"data/", base + "data/"},
      {"not/yet/created", base + "not/yet/created"}, {"", base},   {"./d/", base + "./d/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_.AbsolutePath(c.path), c.absolute) << c.path;
  }
}

}  // namespace
}  // namespace qftp::platform
