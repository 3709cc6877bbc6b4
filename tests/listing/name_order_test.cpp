/*
 * Checks the order in which names are listed: "." first, then "..", then other names starting with
 * a dot, then the rest by the locale's collation. NameBefore answers yes or no and NameCompare
 * gives a sign, and the two must agree. Each test holds a collation locale for its whole length,
 * so expectations that depend on it are computed from CollateCompare.
 */
#include "listing/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "listing/collation_locale.h"

namespace qftp {
namespace {

struct OrderCase {
  std::string a;
  std::string b;
  bool a_before_b;
};

TEST(NameOrderTest, DotRulesHoldInAnyLocale) {
  const testing::ScopedCollationLocale locale;
  const std::vector<OrderCase> cases = {
      {".", "..", true}, {"..", ".", false},  {".", ".", false},    {"..", "..", false},
      {".x", "a", true}, {"a", ".x", false},  {"..", "A", true},    {"~", ".", false},
      {".", ".x", true}, {".zzz", "0", true}, {"0", ".zzz", false}, {"a", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameBefore(c.a, c.b), c.a_before_b) << c.a << " vs " << c.b;
    // The three-way form agrees both ways round, and is zero only for a tie.
    const int order = NameCompare(c.a.c_str(), c.b.c_str());
    // Checking both directions also pins ties: for "a" and "a" neither side comes first, so order
    // must be zero.
    EXPECT_EQ(order < 0, c.a_before_b) << c.a << " vs " << c.b;
    EXPECT_EQ(order > 0, NameBefore(c.b, c.a)) << c.a << " vs " << c.b;
  }
}

TEST(NameOrderTest, CollationIsCaseSensitive) {
  const testing::ScopedCollationLocale locale;
  EXPECT_NE(CollateCompare("a", "A"), 0) << locale.Name();
  EXPECT_EQ(NameBefore("a", "A"), CollateCompare("a", "A") < 0);
  // Exactly one direction may hold; if neither did, the two names would tie and their order would
  // depend on the input.
  EXPECT_NE(NameBefore("a", "A"), NameBefore("A", "a"));
}

TEST(NameOrderTest, MixedNamesSortDotsFirstThenByCollation) {
  const testing::ScopedCollationLocale locale;
  std::vector<std::string> names = {"b", "A", ".x", "a", "..", "."};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return NameBefore(a, b); });
  ASSERT_EQ(names.size(), 6u);
  // The first three places follow from the dot rules alone, so they are fixed in any locale.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{".", "..", ".x"}));
  // Where "a" and "A" fall relative to each other is the locale's call.
  const bool lower_first = CollateCompare("a", "A") < 0;
  const std::vector<std::string> rest = lower_first ? std::vector<std::string>{"a", "A", "b"}
                                                    : std::vector<std::string>{"A", "a", "b"};
  EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()), rest) << locale.Name();
}

}  // namespace
}  // namespace qftp
