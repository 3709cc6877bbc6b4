// Bare names, machine-listing fact lines and the OPTS MLST selection rule.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "listing/date_parts.h"
#include "listing/list_output.h"
#include "listing/mlst_facts.h"

namespace qftp {
namespace {

using Lines = std::vector<std::string>;

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, millisecond});
}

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
  // Two hours east of UTC: local 10:05 is 08:05 UTC.
  TFTPListOutput output([] { return 120; });
  AddItem(output, "readme.txt", ekFile, 1234, At(2024, 3, 14, 10, 5));
  AddItem(output, ".", ekDirectory, 0, At(2024, 3, 14, 10, 5, 1, 250));
  AddItem(output, "..", ekDirectory, 0, At(2024, 1, 1, 1, 0));
  AddItem(output, "my docs \xC3\xA9", ekDirectory, 0, At(2024, 3, 14, 10, 5));
  AddItem(output, "sub/.hidden", ekFile, 7, 0);
  Lines lines = {"dropped"};
  output.WriteFacts(lines, kDefaultMlstFacts);
  EXPECT_EQ(lines, (Lines{
                       "size=1234;type=file;modify=20240314080500; readme.txt",
                       "size=0;type=cdir;modify=20240314080501.250; .",
                       "size=0;type=pdir;modify=20231231230000; ..",
                       "size=0;type=dir;modify=20240314080500; my docs \xC3\xA9",
                       "size=7;type=file; sub/.hidden",
                   }));
}

TEST(FactLineTest, SelectionsAndFactValues) {
  TFTPListOutput output;
  TFTPListOutputItem& item = AddItem(output, "dir/f", ekFile, 5, At(2024, 3, 14, 8, 5));
  item.ModTimeUtc = At(2024, 3, 14, 7, 0);
  item.CreateTime = At(2020, 1, 2, 3, 4, 5);
  item.PermFact = "adfrw";
  item.OwnerPerms = "rws";
  item.GroupPerms = "r-S";
  item.OtherPerms = "r-t";
  item.OwnerName = "bob";
  item.UniqueId = "U1";
  item.WinAttributes = 0x2A;
  struct Case {
    TMlstFacts facts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, "dir/f"},
      {kFactType, "type=file; dir/f"},
      {kFactModify | kFactSize, "size=5;modify=20240314070000; dir/f"},
      {0xFFFF,
       "size=5;type=file;perm=adfrw;create=20200102030405;modify=20240314070000;"
       "UNIX.mode=7745;UNIX.owner=bob;UNIX.group=bob;unique=U1;"
       "windows.lastaccesstime=20240314070000;win32.ea=0x0000002A; dir/f"},
  };
  for (const Case& c : cases) EXPECT_EQ(output.FactLine(item, c.facts), c.want) << c.facts;

  TFTPListOutputItem& plain = AddItem(output, "p", ekDirectory, 0, 0);
  EXPECT_EQ(output.FactLine(plain, 0xFFFF),
            "size=0;type=dir;perm=;UNIX.mode=0664;UNIX.owner=root;UNIX.group=root;"
            "win32.ea=0x00000000; p");
}

TEST(FactLineTest, ZoneFailureCarriesTheHostsMessage) {
  TFTPListOutput output([]() -> int { throw std::runtime_error("no zone"); });
  AddItem(output, "f", ekFile, 1, At(2024, 1, 1));
  Lines lines;
  EXPECT_THROW(output.WriteFacts(lines, kFactModify), std::runtime_error);
  EXPECT_NO_THROW(output.WriteFacts(lines, kFactSize));
}

TEST(NameLineTest, FinalComponentOnly) {
  TFTPListOutput output;
  EXPECT_EQ(output.NameLine(AddItem(output, "a b/c d", ekFile, 0, 0)), "c d");
  EXPECT_EQ(output.NameLine(AddItem(output, "x\\.y", ekDirectory, 0, 0)), ".y");
}

struct OptsCase {
  std::string options;
  std::uint16_t offer;
  bool valid;
  TMlstFacts facts;
  std::string reply;
};

TEST(MlstOptionsTest, SelectsOfferedFactsInTableOrder) {
  const std::vector<OptsCase> cases = {
      {"type;size;modify;", 0, true, kDefaultMlstFacts, "MLST OPTS size;type;modify;"},
      {"Type;Perm;", 0, true, kFactType, "MLST OPTS type;"},
      {"", 0, true, 0, "MLST OPTS"},
      {"size; type;", 0, false, 0, ""},
      {"\tMODIFY\r", 0, true, kFactModify, "MLST OPTS modify;"},
      {";;zork;size", 0, true, kFactSize, "MLST OPTS size;"},
      {"Type;Perm;", kOfferPerms, true, kFactType | kFactPerm, "MLST OPTS type;perm;"},
      {"win32.ea;unix.MODE;unique", 0xFF, true, kFactWin32Ea | kFactUnixMode | kFactUnique,
       "MLST OPTS UNIX.mode;unique;win32.ea"},
  };
  for (const OptsCase& c : cases) {
    const TMlstOptsResult result = SelectMlstFacts(c.options, c.offer);
    EXPECT_EQ(result.Valid, c.valid) << c.options;
    if (!c.valid) continue;
    EXPECT_EQ(result.Facts, c.facts) << c.options;
    EXPECT_EQ(result.ReplyText, c.reply) << c.options;
  }
}

}  // namespace
}  // namespace qftp
