/*
 * Checks what a new listing item holds and how setting its name carries over to its local name.
 * The local name follows while it is empty or equals the old name ignoring case, and otherwise
 * stays as the caller set it. When it follows, a name without lowercase ASCII letters is lowered
 * and one with any is copied as it is.
 */
#include "listing/list_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/list_output_item.h"

namespace qftp {
namespace {

TEST(ListItemTest, FreshItemHasDocumentedDefaults) {
  const TFTPListOutputItem item;
  EXPECT_EQ(item.Kind, EntryKind::ekFile);
  EXPECT_TRUE(item.SizeKnown);
  EXPECT_TRUE(item.ModTimeKnown);
  EXPECT_EQ(item.FileSize, 0);
  EXPECT_EQ(item.ModTimeUtc, 0);
  EXPECT_EQ(item.LinkCount, 0);
  EXPECT_EQ(item.Name(), "");
  EXPECT_EQ(item.LocalName(), "");
  EXPECT_EQ(sizeof(EntryKind), 1u);
}

struct NameCase {
  const char* label;
  std::vector<std::string> names;  // set one after another on a fresh item
  std::string preset_local;        // LocalName set before the first name
  std::string want_local;
};

TEST(ListItemTest, SettingNameUpdatesLocalNameByTheRule) {
  const std::vector<NameCase> cases = {
      {"no lowercase letter: lowered", {"README.TXT"}, "", "readme.txt"},
      {"mixed case kept", {"ReadMe"}, "", "ReadMe"},
      {"no letters at all", {"123_-.7Z"}, "", "123_-.7z"},
      {"follows a renamed name", {"ReadMe", "OTHER"}, "", "other"},
      {"local equal to old name ignoring case follows", {"ReadMe", "next"}, "", "next"},
      {"lowered local still tracks the upper name", {"DATA.BIN", "Data2.bin"}, "", "Data2.bin"},
      {"own local name kept", {"ReadMe"}, "mine.txt", "mine.txt"},
      {"own local name kept on rename", {"ReadMe", "X"}, "mine.txt", "mine.txt"},
      {"non-ASCII bytes are not letters", {"\xC3\x84RGER"}, "", "\xC3\x84rger"},
  };
  for (const auto& c : cases) {
    TFTPListItem item;
    if (!c.preset_local.empty()) item.SetLocalName(c.preset_local);
    // Order matters, as each call compares the local name with the previous name: DATA.BIN gives
    // data.bin, which still matches DATA.BIN ignoring case, so Data2.bin replaces it.
    for (const auto& name : c.names) item.SetName(name);
    EXPECT_EQ(item.LocalName(), c.want_local) << c.label;
    EXPECT_EQ(item.Name(), c.names.back()) << c.label;
  }
}

}  // namespace
}  // namespace qftp
