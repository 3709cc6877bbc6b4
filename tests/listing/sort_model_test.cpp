// Checks the listing's selection and order against a literal model: gather
// directories then files, drop case duplicates, then n passes of an exchange
// sort with the name comparison written out step by step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "listing/collation_locale.h"
#include "listing/list_output.h"
#include "platform/files/collation.h"

namespace qftp {
namespace {

struct ModelItem {
  std::string name;
  bool is_dir;
};

std::string Final(const std::string& s) {
  const std::size_t at = s.find_last_of("/\\");
  return at == std::string::npos ? s : s.substr(at + 1);
}

std::string Stripped(std::string s) {
  if (!s.empty() && s[0] == '/') s.erase(0, 1);
  if (!s.empty() && s[0] == '\\') s.erase(0, 1);
  return s;
}

std::string Folded(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Whether entry `a` belongs before entry `b`, by final name components.
bool ModelBefore(const std::string& a, const std::string& b) {
  if (a[0] == '.' && b[0] == '.') {
    if (a == "." && b == "..") return true;
    if (a == ".." && b == ".") return false;
    if ((a == "." || a == "..") && a == b) return false;
  } else if (b[0] == '.') {
    return false;
  } else if (a[0] == '.') {
    return true;
  }
  // The host's collation of names (strcoll on Linux, the user's locale on
  // Windows) is what the model orders by.
  return platform::CollateNames(a.c_str(), b.c_str()) < 0;
}

std::vector<std::string> ModelNames(const std::vector<ModelItem>& items, bool show_dots) {
  std::vector<std::string> gathered;
  std::vector<std::string> folded;
  for (const bool dirs : {true, false}) {
    for (const auto& item : items) {
      if (item.is_dir != dirs) continue;
      const std::string last = Final(Stripped(item.name));
      if ((last == "." || last == "..") && !show_dots) continue;
      const std::string key = Folded(Stripped(item.name));
      bool seen = false;
      for (const auto& f : folded) seen = seen || f == key;
      if (seen) continue;
      folded.push_back(key);
      gathered.push_back(item.name);
    }
  }
  const std::size_t n = gathered.size();
  for (std::size_t pass = 0; pass < n; ++pass) {
    for (std::size_t j = 0; j + 1 < n; ++j) {
      if (ModelBefore(Final(gathered[j + 1]), Final(gathered[j]))) {
        std::swap(gathered[j], gathered[j + 1]);
      }
    }
  }
  return gathered;
}

std::string RandomName(std::mt19937& rng) {
  static constexpr char kAlphabet[] = {'.', 'a', 'A', 'b', 'B',    '-',
                                       '_', 'z', '0', '~', '\x80', '\xff'};
  // Stems of 10 to 19 bytes put the first difference on both sides of the
  // sixteen bytes a sort key holds.
  static constexpr char kStem[] = "entry-0000000000000";
  const unsigned pick = rng() % 20;
  if (pick == 0) return ".";
  if (pick == 1) return "..";
  std::string name = pick == 2 ? "/" : "";
  if (pick >= 10) name.append(kStem, 10 + rng() % 10);
  const std::size_t length = 1 + rng() % 4;
  for (std::size_t i = 0; i < length; ++i) name += kAlphabet[rng() % sizeof(kAlphabet)];
  return name;
}

TEST(SortModelTest, MatchesTheLiteralExchangeSortOnRandomNames) {
  const testing::ScopedCollationLocale locale;
  for (unsigned seed = 0; seed < 400; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t count = rng() % 60;
    const bool show_dots = rng() % 2 == 0;
    std::vector<ModelItem> items;
    TFTPListOutput output;
    output.Switches = show_dots ? "a" : "";
    for (std::size_t i = 0; i < count; ++i) {
      ModelItem model{RandomName(rng), rng() % 3 == 0};
      TFTPListOutputItem& item = output.Add();
      item.SetName(model.name);
      item.Kind = model.is_dir ? EntryKind::ekDirectory : EntryKind::ekFile;
      items.push_back(model);
    }
    std::vector<std::string> want;
    for (const auto& name : ModelNames(items, show_dots)) want.push_back(Final(name));
    std::vector<std::string> lines;
    output.WriteNames(lines);
    ASSERT_EQ(lines, want) << "seed " << seed << " in " << locale.Name();
  }
}

}  // namespace
}  // namespace qftp
