// Reading a listing argument into a switch word and a path, and the listing
// options taken from the switch word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/list_switches.h"

namespace qftp {
namespace {

TEST(ListSwitchesTest, SplitsAndSelects) {
  struct Case {
    std::string text;
    std::string word;
    std::string path;
    std::string unix_switches;
    std::string plain_switches;
  };
  const std::vector<Case> cases = {
      {"", "", "", "", ""},
      {"docs", "", "docs", "", ""},
      {"docs -l", "", "docs -l", "", ""},
      {"-la", "-la", "", "la", "l"},
      {"-Tal sub dir", "-Tal", "sub dir", "laT", "l"},
      {"-RrtS", "-RrtS", "", "", ""},
      {"-LA x", "-LA", "x", "", ""},
      {"- x", "-", "x", "", ""},
  };
  for (const Case& c : cases) {
    const TListArgument argument = SplitListArgument(c.text);
    EXPECT_EQ(argument.SwitchWord, c.word) << c.text;
    EXPECT_EQ(argument.PathText, c.path) << c.text;
    EXPECT_EQ(ListingSwitches(argument.SwitchWord, true), c.unix_switches) << c.text;
    EXPECT_EQ(ListingSwitches(argument.SwitchWord, false), c.plain_switches) << c.text;
  }
}

}  // namespace
}  // namespace qftp
