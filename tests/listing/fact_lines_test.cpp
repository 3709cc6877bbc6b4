// Bare names, machine-listing fact lines and the OPTS MLST selection rule.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "listing/list_output.h"
#include "listing/mlst_facts.h"
#include "listing/test_dates.h"

namespace qftp {
namespace {

using Lines = std::vector<std::string>;

using testing::At;

// The returned reference points into the output's own collection, so a test can fill in more
// fields afterwards. A local time of 0 stands for no time.
TFTPListOutputItem& AddItem(TFTPListOutput& output, const std::string& name, EntryKind kind,
                            std::int64_t size, TDateTime local) {
  TFTPListOutputItem& item = output.Add();
  item.SetName(name);
  item.Kind = kind;
  item.FileSize = size;
  item.ModTime = local;
  return item;
}

TEST(FactLineTest, DefaultFactsInCollectionOrderWithUtcTimes) {
  using enum EntryKind;
  // Two hours east of UTC: local 10:05 is 08:05 UTC.
  TFTPListOutput output([] { return 120; });
  AddItem(output, "readme.txt", ekFile, 1234, At(2024, 3, 14, 10, 5));
  // The 250 milliseconds appear as a ".250" fraction; times on a whole second get no fraction.
  AddItem(output, ".", ekDirectory, 0, At(2024, 3, 14, 10, 5, 1, 250));
  // Two hours back from 01:00 on New Year's Day crosses into the previous year: 20231231230000.
  AddItem(output, "..", ekDirectory, 0, At(2024, 1, 1, 1, 0));
  AddItem(output, "my docs \xC3\xA9", ekDirectory, 0, At(2024, 3, 14, 10, 5));
  // Without a time the modify fact is left out altogether, and the name keeps its folder part.
  AddItem(output, "sub/.hidden", ekFile, 7, 0);
  // The line already in the list must be gone afterwards: WriteFacts replaces the content instead
  // of appending.
  Lines lines = {"dropped"};
  output.WriteFacts(lines, kDefaultMlstFacts);
  EXPECT_EQ(lines, (Lines{
                       "type=file;size=1234;modify=20240314080500; readme.txt",
                       "type=cdir;size=0;modify=20240314080501.250; .",
                       "type=pdir;size=0;modify=20231231230000; ..",
                       "type=dir;size=0;modify=20240314080500; my docs \xC3\xA9",
                       "type=file;size=7; sub/.hidden",
                   }));
}

TEST(FactLineTest, SelectionsAndFactValues) {
  TFTPListOutput output;
  TFTPListOutputItem& item = AddItem(output, "dir/f", EntryKind::ekFile, 5, At(2024, 3, 14, 8, 5));
  // An explicit UTC time wins over the local one: the lines show 07:00, not 08:05, and the last
  // access fact repeats it.
  item.ModTimeUtc = At(2024, 3, 14, 7, 0);
  item.CreateTime = At(2020, 1, 2, 3, 4, 5);
  item.PermFact = "adfrw";
  // The three permission strings give mode 7745. The letters s, S and t add 4, 2 and 1 to the
  // leading digit; lower case also counts as execute, upper case does not, so "rws" is 7, "r-S" is
  // 4 and "r-t" is 5.
  item.OwnerPerms = "rws";
  item.GroupPerms = "r-S";
  item.OtherPerms = "r-t";
  // No group is set here, and the expected group fact shows the owner's name.
  item.OwnerName = "bob";
  item.UniqueId = "U1";
  item.WinAttributes = 0x2A;
  struct Case {
    TMlstFacts facts;
    std::string want;
  };
  // An empty selection gives the bare name without a leading blank; 0xFFFF asks for every fact at
  // once.
  const std::vector<Case> cases = {
      {0, "dir/f"},
      {mlsFactType, "type=file; dir/f"},
      {mlsFactModify | mlsFactSize, "size=5;modify=20240314070000; dir/f"},
      {0xFFFF,
       "type=file;size=5;perm=adfrw;create=20200102030405;modify=20240314070000;"
       "UNIX.mode=7745;UNIX.owner=bob;UNIX.group=bob;unique=U1;"
       "windows.lastaccesstime=20240314070000;win32.ea=0x0000002A; dir/f"},
  };
  for (const Case& c : cases) EXPECT_EQ(output.FactLine(item, c.facts), c.want) << c.facts;

  // With nothing but a name, kind and size, the time and unique facts disappear, while perm stays
  // with an empty value and mode, owner, group and attributes fall back to defaults.
  TFTPListOutputItem& plain = AddItem(output, "p", EntryKind::ekDirectory, 0, 0);
  EXPECT_EQ(output.FactLine(plain, 0xFFFF),
            "type=dir;size=0;perm=;UNIX.mode=0664;UNIX.owner=root;UNIX.group=root;"
            "win32.ea=0x00000000; p");
}

// Whatever the selection, a line begins with the type fact when it is
// selected, for files and folders alike; size and modify keep their order.
TEST(FactLineTest, TypeComesFirstWhenSelected) {
  using enum EntryKind;
  TFTPListOutput output;
  const auto add = [&output](const std::string& name, EntryKind kind, std::int64_t size) {
    TFTPListOutputItem& item = AddItem(output, name, kind, size, 0);
    item.ModTimeUtc = At(2024, 3, 14, 8, 5, 9);
    return &item;
  };
  // These pointers are used after further items have been added, so Add must leave earlier items
  // where they are.
  const TFTPListOutputItem* file = add("notes.txt", ekFile, 42);
  const TFTPListOutputItem* here = add(".", ekDirectory, 0);
  const TFTPListOutputItem* parent = add("..", ekDirectory, 0);
  const TFTPListOutputItem* folder = add("docs", ekDirectory, 4096);
  struct Case {
    std::string options;  // as OPTS MLST receives them
    const TFTPListOutputItem* item;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"size;type;modify;", file, "type=file;size=42;modify=20240314080509; notes.txt"},
      {"size;type;modify;", here, "type=cdir;size=0;modify=20240314080509; ."},
      {"size;type;modify;", parent, "type=pdir;size=0;modify=20240314080509; .."},
      {"size;type;modify;", folder, "type=dir;size=4096;modify=20240314080509; docs"},
      {"modify;type;", file, "type=file;modify=20240314080509; notes.txt"},
      {"modify;type;", here, "type=cdir;modify=20240314080509; ."},
      {"modify;type;", parent, "type=pdir;modify=20240314080509; .."},
      {"modify;type;", folder, "type=dir;modify=20240314080509; docs"},
      {"size;type;", file, "type=file;size=42; notes.txt"},
      {"size;type;", folder, "type=dir;size=4096; docs"},
      {"modify;size;", file, "size=42;modify=20240314080509; notes.txt"},
      {"modify;size;", here, "size=0;modify=20240314080509; ."},
  };
  for (const Case& c : cases) {
    // The selection comes back as a set of bits, which loses the order of the request:
    // "modify;type;" still prints type before modify.
    const TMlstOptsResult selection = SelectMlstFacts(c.options, 0);
    ASSERT_TRUE(selection.Valid) << c.options;
    EXPECT_EQ(output.FactLine(*c.item, selection.Facts), c.want) << c.options;
  }
}

TEST(FactLineTest, ZoneFailureCarriesTheHostsMessage) {
  TFTPListOutput output([]() -> int { throw std::runtime_error("no zone"); });
  AddItem(output, "f", EntryKind::ekFile, 1, At(2024, 1, 1));
  Lines lines;
  // The item has a local time only, so writing modify needs the zone offset and the failure
  // reaches the caller. Selecting size alone must work without it.
  EXPECT_THROW(output.WriteFacts(lines, mlsFactModify), std::runtime_error);
  EXPECT_NO_THROW(output.WriteFacts(lines, mlsFactSize));
}

TEST(NameLineTest, FinalComponentOnly) {
  using enum EntryKind;
  TFTPListOutput output;
  EXPECT_EQ(output.NameLine(AddItem(output, "a b/c d", ekFile, 0, 0)), "c d");
  // A backslash ends a folder part just as a slash does, so the name x\.y comes out as ".y".
  EXPECT_EQ(output.NameLine(AddItem(output, "x\\.y", ekDirectory, 0, 0)), ".y");
}

struct OptsCase {
  std::string options;
  // Bits for facts allowed beyond the basic ones: "Type;Perm;" loses perm when this is 0 and keeps
  // it with mlsdPerms.
  std::uint16_t offer;
  bool valid;
  TMlstFacts facts;
  std::string reply;
};

TEST(MlstOptionsTest, SelectsOfferedFactsInTableOrder) {
  // Names match in any letter case, and unknown or empty ones are skipped. A blank inside the list
  // makes the request invalid, yet a tab before it and a CR after it are accepted. The reply has
  // its own order, size before type, unlike the fact lines, which begin with type.
  const std::vector<OptsCase> cases = {
      {"type;size;modify;", 0, true, kDefaultMlstFacts, "MLST OPTS size;type;modify;"},
      {"Type;Perm;", 0, true, mlsFactType, "MLST OPTS type;"},
      {"", 0, true, 0, "MLST OPTS"},
      {"size; type;", 0, false, 0, ""},
      {"\tMODIFY\r", 0, true, mlsFactModify, "MLST OPTS modify;"},
      {";;zork;size", 0, true, mlsFactSize, "MLST OPTS size;"},
      {"Type;Perm;", mlsdPerms, true, mlsFactType | mlsFactPerm, "MLST OPTS type;perm;"},
      {"win32.ea;unix.MODE;unique", 0xFF, true, mlsFactWin32Ea | mlsFactUnixMode | mlsFactUnique,
       "MLST OPTS UNIX.mode;unique;win32.ea"},
  };
  for (const OptsCase& c : cases) {
    const TMlstOptsResult result = SelectMlstFacts(c.options, c.offer);
    EXPECT_EQ(result.Valid, c.valid) << c.options;
    // For a refused request the facts and the reply text are not compared, so their values in the
    // table do not matter.
    if (!c.valid) continue;
    EXPECT_EQ(result.Facts, c.facts) << c.options;
    EXPECT_EQ(result.ReplyText, c.reply) << c.options;
  }
}

}  // namespace
}  // namespace qftp
