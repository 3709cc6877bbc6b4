/*
 * Checks how a listed path is cut into its last component and parent, how leading separators are
 * stripped, and how dot names are told apart. Slash and backslash both separate, and the last of
 * either kind decides the cut. Stripping removes at most one slash and then at most one backslash,
 * in that order.
 */
#include "listing/list_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qftp {
namespace {

struct PathCase {
  std::string path;
  std::string final_component;
  // Empty both without a separator and when the only one leads the path.
  std::string parent;
  std::string stripped;
  // Judged on the final component, so "sub/.." counts and "..." does not.
  bool dot_name;
};

TEST(ListPathsTest, SplitsAtEitherSeparator) {
  const std::vector<PathCase> cases = {
      {"", "", "", "", false},
      {"file.txt", "file.txt", "", "file.txt", false},
      {"sub/inner.txt", "inner.txt", "sub", "sub/inner.txt", false},
      {"a\\b/c", "c", "a\\b", "a\\b/c", false},
      {"a/b\\c", "c", "a/b", "a/b\\c", false},
      {"dir/", "", "dir", "dir/", false},
      {"/x", "x", "", "x", false},
      {"/\\x", "x", "/", "x", false},
      {"\\/x", "x", "\\", "/x", false},  // backslash first: only it goes
      {"//x", "x", "/", "/x", false},    // one slash only
      {".", ".", "", ".", true},
      {"..", "..", "", "..", true},
      {"/..", "..", "", "..", true},
      {"sub/..", "..", "sub", "sub/..", true},
      {"...", "...", "", "...", false},
      {".x", ".x", "", ".x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FinalComponent(c.path), c.final_component) << c.path;
    EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(StripLeadingSeparators(c.path), c.stripped) << c.path;
    EXPECT_EQ(IsDotName(c.path), c.dot_name) << c.path;
  }
}

}  // namespace
}  // namespace qftp
