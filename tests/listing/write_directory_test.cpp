/*
 * Checks how a listing output turns its collected items into lines: which items are selected, in
 * what order, and which writer formats each. Items are added first, then WriteDirectory, WriteList
 * or WriteNames picks and sorts them, while WriteFacts takes them as collected. Most tests use a
 * derived output that tags each line with its writer, and one compares directly formatted lines
 * with the writers' own. The last tests cover the collection itself and the conversion of UTC
 * times to local ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "listing/collation_locale.h"
#include "listing/date_parts.h"
#include "listing/list_output.h"

namespace qftp {
namespace {

using Lines = std::vector<std::string>;

// The defaults let a test write {"name"} for a plain file with no blocks.
struct ItemRow {
  std::string name;
  EntryKind kind = EntryKind::ekFile;
  std::int32_t blocks = 0;
};

// Marks each line with the writer that made it, so the tests see which
// writer the layout chose; the line formats themselves are tested elsewhere.
class TaggingOutput : public TFTPListOutput {
 public:
  // Without this, WriteDirectory formats Unix lines and names itself and the tags below would not
  // appear in them.
  bool LinesThroughWriters() const override { return true; }
  std::string UnixLine(const TFTPListOutputItem& item) const override { return "U:" + item.Name(); }
  std::string MsDosLine(const TFTPListOutputItem& item) const override {
    return "D:" + item.Name();
  }
  std::string EplfLine(const TFTPListOutputItem& item) const override { return "E:" + item.Name(); }
  std::string NameLine(const TFTPListOutputItem& item) const override { return "N:" + item.Name(); }
  // The tag carries the fact mask, so a test can see that it reaches the writer unchanged.
  std::string FactLine(const TFTPListOutputItem& item, TMlstFacts facts) const override {
    return "F" + std::to_string(facts) + ":" + item.Name();
  }
};

// Rows are added in the order given, which matters: among names equal but for case, the one
// gathered first is kept.
void Fill(TFTPListOutput& output, const std::vector<ItemRow>& items) {
  for (const auto& row : items) {
    TFTPListOutputItem& item = output.Add();
    item.SetName(row.name);
    item.Kind = row.kind;
    item.BlockCount = row.blocks;
  }
}

// GoogleTest builds a new fixture for each test, so the locale object lives exactly as long as one
// test body.
class WriteDirectoryTest : public ::testing::Test {
 protected:
  testing::ScopedCollationLocale locale_;
};

struct LayoutCase {
  const char* label;
  TOutputFormat format;
  std::string switches;
  bool total_line;
  bool is_list;
  std::vector<ItemRow> items;
  Lines want;
};

// Unix output is long for LIST or with l, and only the long form has a total line, which appears
// even when nothing is listed. The a and l switches count for Unix output only: MS-DOS hides the
// dots despite a, and EPLF NLST stays with plain names despite l.
TEST_F(WriteDirectoryTest, LayoutDotsAndTotalLine) {
  using enum EntryKind;
  using enum TOutputFormat;
  const std::vector<ItemRow> dots = {{".", ekDirectory}, {"..", ekDirectory}};
  // Given in the reverse of the listed order, so the cases also show sorting; the total is 3 + 4 =
  // 7 blocks.
  const std::vector<ItemRow> two = {{"f", ekFile, 3}, {"d", ekDirectory, 4}};
  const std::vector<LayoutCase> cases = {
      {"empty LIST with total", ofUnix, "", true, true, {}, {"total 0"}},
      {"empty NLST", ofUnix, "", true, false, {}, {}},
      {"empty NLST -l", ofUnix, "l", true, false, {}, {"total 0"}},
      {"empty LIST without total", ofUnix, "", false, true, {}, {}},
      {"dots hidden", ofUnix, "", true, true, dots, {"total 0"}},
      {"dots shown with a", ofUnix, "la", true, true, dots, {"total 0", "U:.", "U:.."}},
      {"dots as NLST -a names", ofUnix, "a", true, false, dots, {"N:.", "N:.."}},
      {"dots given as files", ofUnix, "a", false, true, {{".."}, {"."}}, {"U:.", "U:.."}},
      {"dot with leading slash", ofUnix, "a", false, false, {{"/..", ekDirectory}}, {"N:/.."}},
      {"total sums the listed blocks", ofUnix, "", true, true, two, {"total 7", "U:d", "U:f"}},
      {"NLST -l long", ofUnix, "l", true, false, two, {"total 7", "U:d", "U:f"}},
      {"T alone keeps names", ofUnix, "T", true, false, two, {"N:d", "N:f"}},
      {"MS-DOS LIST: no total", ofMsDos, "", true, true, two, {"D:d", "D:f"}},
      {"MS-DOS ignores l for NLST", ofMsDos, "l", true, false, two, {"N:d", "N:f"}},
      {"MS-DOS ignores a", ofMsDos, "a", true, true, dots, {}},
      {"EPLF LIST", ofEplf, "la", true, true, two, {"E:d", "E:f"}},
      {"EPLF NLST", ofEplf, "l", true, false, two, {"N:d", "N:f"}},
      {"letters are case-sensitive", ofUnix, "LA", true, false, dots, {}},
  };
  for (const auto& c : cases) {
    TaggingOutput output;
    output.OutputFormat = c.format;
    output.Switches = c.switches;
    output.TotalLine = c.total_line;
    Fill(output, c.items);
    Lines lines;
    output.WriteDirectory(lines, c.is_list);
    EXPECT_EQ(lines, c.want) << c.label;
  }
}

// WriteList gives the LIST layout and WriteNames the NLST one. Both add after the lines already
// there, unlike WriteFacts, which clears them.
TEST_F(WriteDirectoryTest, WritersAppendAndMatchWriteDirectory) {
  TaggingOutput output;
  output.TotalLine = true;
  Fill(output, {{"b"}, {"a", EntryKind::ekDirectory}});
  Lines lines = {"kept"};
  output.WriteList(lines);
  EXPECT_EQ(lines, (Lines{"kept", "total 0", "U:a", "U:b"}));
  lines = {"kept"};
  output.WriteNames(lines);
  EXPECT_EQ(lines, (Lines{"kept", "N:a", "N:b"}));
}

// Replaces two writers but does not ask for them: WriteDirectory then
// formats long Unix lines and names itself, as for the base class.
class UnaskedTaggingOutput : public TFTPListOutput {
 public:
  using TFTPListOutput::TFTPListOutput;
  std::string UnixLine(const TFTPListOutputItem& item) const override { return "U:" + item.Name(); }
  std::string NameLine(const TFTPListOutputItem& item) const override { return "N:" + item.Name(); }
};

// Asks for the writers and keeps the base class's: every Unix line and name
// comes from UnixLine and NameLine.
class ThroughOwnWriters : public TFTPListOutput {
 public:
  using TFTPListOutput::TFTPListOutput;
  bool LinesThroughWriters() const override { return true; }
};

// The lines WriteDirectory formats straight into the text are exactly the
// writers' lines, and a derived output that does not ask for its writers
// gets them too.
TEST_F(WriteDirectoryTest, DirectLinesEqualTheWritersLines) {
  using enum EntryKind;
  struct Row {
    std::string name;
    EntryKind kind;
    std::int64_t size;
    TDateParts modified;
    std::string link_target;
  };
  const std::vector<Row> rows = {
      {"recent.txt", ekFile, 1234, {2024, 3, 14, 9, 5, 7}, ""},
      {"old.log", ekFile, 123456789, {2019, 12, 31, 23, 59, 58}, ""},
      {"docs", ekDirectory, 4096, {2021, 7, 2, 10, 0, 0}, ""},
      {"/lead", ekFile, 5, {2024, 1, 2, 3, 4, 5}, ""},
      {"\\back", ekFile, 6, {2024, 1, 2, 3, 4, 5}, ""},
      {"ln", ekSymLink, 7, {2024, 2, 29, 1, 2, 3}, "target"},
      {"ld", ekSymLinkDir, 8, {2020, 11, 30, 0, 0, 0}, "../elsewhere"},
      {".", ekDirectory, 0, {2024, 3, 1, 0, 0, 0}, ""},
      {"..", ekDirectory, 0, {2024, 3, 1, 0, 0, 0}, ""},
      {"docs/inner", ekFile, 9, {2024, 3, 1, 0, 0, 0}, ""},
      {"my fil\xC3\xA9 \xFF", ekFile, 3, {2024, 3, 19, 23, 4, 9}, ""},
  };
  // Eleven rows leave eight names: the two dots are hidden and docs/inner is dropped because it is
  // nested. The a switch brings the dots back for ten, and the long form adds a total line, giving
  // 9 or 11.
  const struct {
    std::string switches;
    bool is_list;
    std::size_t want_lines;
  } cases[] = {
      {"", true, 9},  {"a", true, 11},  {"T", true, 9},
      {"", false, 8}, {"a", false, 10}, {"la", false, 11},
  };
  const auto fill = [&rows](TFTPListOutput& output, const std::string& switches) {
    output.Switches = switches;
    output.TotalLine = true;
    for (const Row& row : rows) {
      TFTPListOutputItem& item = output.Add();
      item.SetName(row.name);
      item.Kind = row.kind;
      item.FileSize = row.size;
      item.ModTime = EncodeDateTime(row.modified);
      item.LinkTarget = row.link_target;
    }
  };
  const auto offset = [] { return 90; };
  // A fixed clock keeps the choice between time and year the same for all three outputs; the
  // recent and old rows exercise both.
  const auto now = [] { return EncodeDateTime({2024, 3, 20, 12, 0, 0, 0}); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches + (c.is_list ? " LIST" : " NLST"));
    TFTPListOutput direct(offset, now);
    ThroughOwnWriters through(offset, now);
    UnaskedTaggingOutput unasked(offset, now);
    fill(direct, c.switches);
    fill(through, c.switches);
    fill(unasked, c.switches);
    Lines direct_lines;
    Lines through_lines;
    Lines unasked_lines;
    direct.WriteDirectory(direct_lines, c.is_list);
    through.WriteDirectory(through_lines, c.is_list);
    unasked.WriteDirectory(unasked_lines, c.is_list);
    // The count guards the comparisons below, which would also pass if all three outputs were
    // empty.
    EXPECT_EQ(direct_lines.size(), c.want_lines);
    EXPECT_EQ(direct_lines, through_lines);
    // No "U:" or "N:" tag may show here: overriding a writer has no effect on WriteDirectory until
    // LinesThroughWriters returns true.
    EXPECT_EQ(unasked_lines, direct_lines);
  }
}

struct TreeCase {
  const char* label;
  std::vector<ItemRow> items;
  // Bare names; the loop adds the "N:" tag before comparing.
  Lines want;
};

// Directories are gathered before files, each in collection order, and a name is dropped if it
// matches an earlier one after stripping leading separators and ignoring case. So the directory
// DOCS beats the file docs added before it, and "/a" beats "a". Nested names are left out whether
// or not their directory is listed. Sorting comes last and mixes files with directories, which
// puts alpha before zeta.
TEST_F(WriteDirectoryTest, SelectionAndOrder) {
  using enum EntryKind;
  const std::vector<TreeCase> cases = {
      {"case duplicates: first gathered wins",
       {{"Readme"}, {"README"}, {"readme"}, {"zz"}},
       {"Readme", "zz"}},
      {"a directory is gathered ahead of an earlier file",
       {{"docs"}, {"DOCS", ekDirectory}},
       {"DOCS"}},
      {"leading separators are stripped before the check",
       {{"/a"}, {"a"}, {"\\b"}, {"/\\B"}},
       {"/a", "\\b"}},
      {"file alpha before directory zeta", {{"zeta", ekDirectory}, {"alpha"}}, {"alpha", "zeta"}},
      {"nested name without its directory", {{"sub/inner.txt"}, {"top"}}, {"top"}},
      {"nested name with its directory after it",
       {{"sub/inner.txt"}, {"sub", ekDirectory}},
       {"sub"}},
      {"nested directory of a later directory is dropped",
       {{"sub/deeper", ekDirectory}, {"sub", ekDirectory}, {"sub/deeper/x"}},
       {"sub"}},
      {"backslash separates too", {{"sub\\inner.txt"}, {"sub", ekDirectory}}, {"sub"}},
      {"kinds beyond file and directory",
       {{"link", ekSymLink}, {"dirlink", ekSymLinkDir}, {"sub/x", ekSymLink}},
       {"dirlink", "link"}},
      {"an unknown kind is never written",
       {{"ghost", static_cast<EntryKind>(7)}, {"real"}},
       {"real"}},
  };
  for (const auto& c : cases) {
    TaggingOutput output;
    Fill(output, c.items);
    Lines lines;
    output.WriteNames(lines);
    Lines want;
    for (const auto& name : c.want) want.push_back("N:" + name);
    EXPECT_EQ(lines, want) << c.label;
  }
}

TEST_F(WriteDirectoryTest, NamesSortDotsFirstThenByCollation) {
  using enum EntryKind;
  TaggingOutput output;
  // Needed for "." and ".." to be listed at all; ".x" would show without it.
  output.Switches = "a";
  Fill(output, {{"b"}, {"A"}, {".x"}, {"a"}, {"..", ekDirectory}, {".", ekDirectory}});
  Lines lines;
  output.WriteNames(lines);
  // "a" is a case duplicate of the earlier "A" and is not listed.
  EXPECT_EQ(lines, (Lines{"N:.", "N:..", "N:.x", "N:A", "N:b"})) << locale_.Name();
}

// None of the selection rules apply to facts: the dot entry, the nested name and the case
// duplicate "A" all stay, unsorted, and TotalLine adds nothing. The earlier "stale" line must be
// gone.
TEST_F(WriteDirectoryTest, FactsKeepCollectionOrderAndReplaceLines) {
  using enum EntryKind;
  TaggingOutput output;
  output.TotalLine = true;
  Fill(output, {{"zeta"}, {".", ekDirectory}, {"a", ekDirectory}, {"sub/x"}, {"A"}});
  Lines lines = {"stale"};
  output.WriteFacts(lines, 7);
  EXPECT_EQ(lines, (Lines{"F7:zeta", "F7:.", "F7:a", "F7:sub/x", "F7:A"}));
}

// Callers fill an item through the reference Add returns, so later additions must not move it.
// Storage that relocated its items while growing would leave first dangling, which the address
// check after 100 more additions would catch.
TEST(ListOutputTest, CollectionOwnsItemsAndKeepsReferences) {
  TFTPListOutput output;
  EXPECT_EQ(output.Switches, "");
  EXPECT_EQ(output.OutputFormat, TOutputFormat::ofUnix);
  EXPECT_FALSE(output.TotalLine);
  TFTPListOutputItem& first = output.Add();
  first.SetName("first");
  for (int i = 0; i < 100; ++i) output.Add();
  EXPECT_EQ(output.Count(), 101u);
  EXPECT_EQ(&output[0], &first);
  EXPECT_EQ(output[0].Name(), "first");
  EXPECT_EQ(output[100].Kind, EntryKind::ekFile);
}

TEST(ListOutputTest, LocalModTimeAppliesTheCurrentOffsetOnlyToUtcTimes) {
  int offset_minutes = 120;  // e.g. UTC+2 in summer
  // Captured by reference, so the changes to offset_minutes below reach the output.
  TFTPListOutput output([&offset_minutes] { return offset_minutes; });
  TFTPListOutputItem& item = output.Add();
  item.ModTime = 45000.5;
  EXPECT_DOUBLE_EQ(output.LocalModTime(item), 45000.5);
  // A nonzero UTC time takes over from ModTime, and 120 minutes are added as 120/1440 of a day.
  item.ModTimeUtc = 45000.25;
  EXPECT_DOUBLE_EQ(output.LocalModTime(item), 45000.25 + 120.0 / 1440.0);
  offset_minutes = -300;  // asked again on every call
  EXPECT_DOUBLE_EQ(output.LocalModTime(item), 45000.25 - 300.0 / 1440.0);

  // Built without host calls, an output takes the offset as 0, so local time equals UTC.
  TFTPListOutput utc_host;
  EXPECT_DOUBLE_EQ(utc_host.LocalModTime(item), 45000.25);
  EXPECT_EQ(utc_host.UtcOffsetMinutes(), 0);
}

TEST(ListOutputTest, LocalModTimePassesOnTheHostsFailure) {
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a call returning minutes.
  TFTPListOutput output([]() -> int { throw std::runtime_error("no zone"); });
  TFTPListOutputItem& item = output.Add();
  item.ModTime = 1;
  // A local time needs no offset, so the failing call is not made; only the UTC time below reaches
  // it.
  EXPECT_DOUBLE_EQ(output.LocalModTime(item), 1);
  item.ModTimeUtc = 2;
  EXPECT_THROW(output.LocalModTime(item), std::runtime_error);
}

}  // namespace
}  // namespace qftp
