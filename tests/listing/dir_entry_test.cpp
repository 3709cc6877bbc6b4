/*
 * Checks how a directory tree built from path names places, drops and sorts its entries. The
 * fixture owns the items and hands them to the tree, which keeps pointers to them; the tests then
 * compare the paths found in each node. A directory shows up twice, as an entry of its parent and
 * as a child node that can take further entries, so parents must be added before their contents.
 */
#include "listing/dir_entry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "listing/collation_locale.h"

namespace qftp {
namespace {

class DirEntryTest : public ::testing::Test {
 protected:
  // Appends a new item on each call, even for a name used before, so items_[0] is the item of a
  // test's first call.
  const TFTPListOutputItem& Item(const std::string& name) {
    TFTPListOutputItem& item = items_.emplace_back();
    item.SetName(name);
    return item;
  }

  static std::vector<std::string> Paths(const TDirEntry& node) {
    std::vector<std::string> paths;
    for (const auto& entry : node.Entries()) paths.emplace_back(entry.PathName);
    return paths;
  }

  // Declared first, so the locale is set before the tree is built and put back after the tree is
  // gone.
  testing::ScopedCollationLocale locale_;
  std::deque<TFTPListOutputItem> items_;  // stable addresses for the tree
  TDirEntry root_{"", nullptr};
};

TEST_F(DirEntryTest, EntriesLandInTheNodeOfTheirParentPath) {
  ASSERT_TRUE(root_.AddSubDir("sub", Item("sub")));
  ASSERT_TRUE(root_.AddSubDir("sub/deep", Item("sub/deep")));
  EXPECT_TRUE(root_.AddEntry("sub/deep/x", Item("sub/deep/x")));
  EXPECT_TRUE(root_.AddEntry("sub/y", Item("sub/y")));
  EXPECT_TRUE(root_.AddEntry("top", Item("top")));
  // No node stands for "missing", so both calls report false and create nothing: the root still
  // lists just "sub" and "top".
  EXPECT_FALSE(root_.AddEntry("missing/z", Item("missing/z")));
  EXPECT_FALSE(root_.AddSubDir("missing/dir", Item("missing/dir")));

  EXPECT_EQ(Paths(root_), (std::vector<std::string>{"sub", "top"}));
  ASSERT_EQ(root_.SubDirs().size(), 1u);
  const TDirEntry& sub = *root_.SubDirs()[0];
  EXPECT_EQ(sub.PathName(), "sub");
  EXPECT_EQ(sub.Item(), &items_[0]);
  EXPECT_EQ(Paths(sub), (std::vector<std::string>{"sub/deep", "sub/y"}));
  ASSERT_EQ(sub.SubDirs().size(), 1u);
  EXPECT_EQ(Paths(*sub.SubDirs()[0]), (std::vector<std::string>{"sub/deep/x"}));
}

// True means that a node accepted the path, not that an entry was stored: three spellings go in
// and the first one stays.
TEST_F(DirEntryTest, DuplicateIgnoringCaseIsDroppedButStillPlaced) {
  EXPECT_TRUE(root_.AddEntry("Name.txt", Item("Name.txt")));
  EXPECT_TRUE(root_.AddEntry("NAME.TXT", Item("NAME.TXT")));
  EXPECT_TRUE(root_.AddEntry("name.txt", Item("name.txt")));
  ASSERT_EQ(root_.Entries().size(), 1u);
  EXPECT_EQ(root_.Entries()[0].Item, &items_[0]);

  // A second directory of the same name still becomes a node of its own.
  EXPECT_TRUE(root_.AddSubDir("dir", Item("dir")));
  // "DIR" is dropped from the entries as a duplicate of "dir", so the root ends with two child
  // nodes but one directory entry.
  EXPECT_TRUE(root_.AddSubDir("DIR", Item("DIR")));
  EXPECT_EQ(root_.SubDirs().size(), 2u);
  EXPECT_EQ(Paths(root_), (std::vector<std::string>{"Name.txt", "dir"}));
}

TEST_F(DirEntryTest, ChildIsTriedOnlyWhenPathStartsWithItsItemsParent) {
  // The node "a/b" stands for an item named "q/b": its item's parent "q" is
  // no prefix of "a/b/x", so the entry is not offered to it even though the
  // node's own path would match.
  ASSERT_TRUE(root_.AddSubDir("a", Item("a")));
  ASSERT_TRUE(root_.AddSubDir("a/b", Item("q/b")));
  EXPECT_FALSE(root_.AddEntry("a/b/x", Item("a/b/x")));
  // Adding a directory passes the same parent test as adding a plain entry.
  EXPECT_FALSE(root_.AddSubDir("a/b/y", Item("a/b/y")));
  // The item's parent is compared after stripping one leading separator.
  ASSERT_TRUE(root_.AddSubDir("a/c", Item("/a/c")));
  EXPECT_TRUE(root_.AddEntry("a/c/x", Item("a/c/x")));
  // Index 0 is "a"; within it "a/b" was added first, which puts "a/c" at index 1.
  EXPECT_EQ(Paths(*root_.SubDirs()[0]->SubDirs()[1]), (std::vector<std::string>{"a/c/x"}));
}

TEST_F(DirEntryTest, FirstMatchingChildInInsertionOrderWins) {
  ASSERT_TRUE(root_.AddSubDir("d", Item("d")));
  ASSERT_TRUE(root_.AddSubDir("d", Item("d")));
  EXPECT_TRUE(root_.AddEntry("d/x", Item("d/x")));
  EXPECT_EQ(root_.SubDirs()[0]->Entries().size(), 1u);
  EXPECT_EQ(root_.SubDirs()[1]->Entries().size(), 0u);
}

TEST_F(DirEntryTest, SortByNameOrdersEveryLevel) {
  for (const char* name : {"zz", "mm", "aa"}) ASSERT_TRUE(root_.AddSubDir(name, Item(name)));
  for (const char* name : {"mm/3", "mm/.h", "mm/1"}) ASSERT_TRUE(root_.AddEntry(name, Item(name)));
  // One call on the root also sorts the child nodes and their entries, so "mm/3", "mm/.h", "mm/1"
  // become "mm/.h", "mm/1", "mm/3".
  root_.SortByName();
  EXPECT_EQ(Paths(root_), (std::vector<std::string>{"aa", "mm", "zz"}));
  std::vector<std::string> sub_paths;
  for (const auto& child : root_.SubDirs()) sub_paths.push_back(child->PathName());
  EXPECT_EQ(sub_paths, (std::vector<std::string>{"aa", "mm", "zz"}));
  EXPECT_EQ(Paths(*root_.SubDirs()[1]), (std::vector<std::string>{"mm/.h", "mm/1", "mm/3"}));

  // Entries added after a sort still meet the duplicate check.
  EXPECT_TRUE(root_.AddEntry("ZZ", Item("ZZ")));
  EXPECT_TRUE(root_.AddEntry("Mm", Item("Mm")));
  // A later entry goes to the end and is not sorted in, so "new" follows "zz".
  EXPECT_TRUE(root_.AddEntry("new", Item("new")));
  EXPECT_EQ(Paths(root_), (std::vector<std::string>{"aa", "mm", "zz", "new"}));
}

}  // namespace
}  // namespace qftp
