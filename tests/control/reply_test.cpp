// Replies: wire lines, text splitting, code validation, text filling and
// copying between reply classes.
#include "control/reply.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/errors.h"

namespace qftp {
namespace {

using Lines = std::vector<std::string>;

// Selects the class a table row runs against, so the case tables stay plain data. Rows go through
// a TReply pointer from MakeReply, and a dynamic_cast to TReplyFTP yields null for the other two
// kinds, which is how FTP-only steps are skipped. FillText uses the same values to pick a table
// class instead.
enum class Kind { kBase, kRfc, kFtp };

// The switch has no default, so a compiler can warn about an unhandled enumerator; kFtp breaks out
// to the final return, which leaves a return value on every path.
std::unique_ptr<TReply> MakeReply(Kind kind, const TReplies* texts = nullptr) {
  switch (kind) {
    case Kind::kBase:
      return std::make_unique<TReply>(texts);
    case Kind::kRfc:
      return std::make_unique<TReplyRFC>(texts);
    case Kind::kFtp:
      break;
  }
  return std::make_unique<TReplyFTP>(texts);
}

// The message of the EngineError thrown by `action`, or "" if none.
template <typename Action>
std::string ErrorOf(Action action) {
  // Catches EngineError alone: an exception of another type leaves the helper and fails the
  // calling test. The message is copied into the returned string before the exception object goes
  // away.
  try {
    action();
  } catch (const EngineError& e) {
    return e.what();
  }
  return "";
}

// CRLF, a lone CR and a lone LF each count as one break, and a break ends a line rather than
// separating two, so "a\r\n" gives one line and no empty one after it. "a\r\r\nb" reads as CR
// ending "a", CRLF ending "", then "b", while "\n\r" is two breaks. Inputs with an embedded NUL
// are built with an explicit length, since the literal alone would be cut at the NUL.
TEST(SplitTextLinesTest, CutsAtEveryLineBreakAndStopsAtNul) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"a\n", {"a"}},
      {"a\r", {"a"}},
      {"\r\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {" a \r\n\tb", {" a ", "\tb"}},
      {std::string("a\0b", 3), {"a"}},
      {std::string("a\r\0\nb", 5), {"a"}},
      {std::string("\0a", 2), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitTextLines(c.text), c.lines) << testing::PrintToString(c.text);
  }
}

// With a code, each line but the last is sent as code and hyphen, the last as code and space, and
// empty text leaves the bare code. rfIndentMidLines changes only the lines between first and last,
// so it makes no difference to one or two lines. The number is what goes out, not the stored
// string: " 220" and "0220" both appear as 220. An empty or blank code sends the text lines bare,
// and a plain TReply produces no wire lines at all.
TEST(ReplyWireTest, LinesAndBytes) {
  struct Case {
    Kind kind;
    std::string code;
    TReplyRFCFormat format;  // applies to kFtp only
    std::string text;
    std::string wire;
  };
  const Case cases[] = {
      {Kind::kFtp, "211", TReplyRFCFormat::rfNormal, "a\r\nb\r\nc", "211-a\r\n211-b\r\n211 c\r\n"},
      {Kind::kFtp, "211", TReplyRFCFormat::rfIndentMidLines, "a\r\nb\r\nc",
       "211-a\r\n b\r\n211 c\r\n"},
      {Kind::kFtp, "211", TReplyRFCFormat::rfIndentMidLines, "a\nb\nc\nd",
       "211-a\r\n b\r\n c\r\n211 d\r\n"},
      {Kind::kFtp, "211", TReplyRFCFormat::rfIndentMidLines, "a\r\nb", "211-a\r\n211 b\r\n"},
      {Kind::kFtp, "211", TReplyRFCFormat::rfIndentMidLines, "a", "211 a\r\n"},
      {Kind::kFtp, "250", TReplyRFCFormat::rfNormal, "Ok", "250 Ok\r\n"},
      {Kind::kFtp, "220", TReplyRFCFormat::rfNormal, "", "220\r\n"},
      {Kind::kFtp, "", TReplyRFCFormat::rfNormal, "x\r\ny", "x\r\ny\r\n"},
      {Kind::kFtp, "", TReplyRFCFormat::rfIndentMidLines, "x\ny\nz", "x\r\ny\r\nz\r\n"},
      {Kind::kFtp, "", TReplyRFCFormat::rfNormal, "", ""},
      {Kind::kFtp, "   ", TReplyRFCFormat::rfNormal, "x", "x\r\n"},
      {Kind::kFtp, "500", TReplyRFCFormat::rfNormal, "a\r\nb", "500-a\r\n500 b\r\n"},
      {Kind::kFtp, "500", TReplyRFCFormat::rfNormal, "a\r\n", "500 a\r\n"},
      {Kind::kFtp, "500", TReplyRFCFormat::rfNormal, "a\n\nb", "500-a\r\n500-\r\n500 b\r\n"},
      {Kind::kFtp, "600", TReplyRFCFormat::rfNormal, "", "600\r\n"},
      {Kind::kFtp, " 220", TReplyRFCFormat::rfNormal, "hi", "220 hi\r\n"},
      {Kind::kFtp, "0220", TReplyRFCFormat::rfNormal, "", "220\r\n"},
      // Text is not escaped: a line that looks like a final reply goes out as is.
      {Kind::kFtp, "211", TReplyRFCFormat::rfNormal, "211 end\nx", "211-211 end\r\n211 x\r\n"},
      {Kind::kRfc, "211", TReplyRFCFormat::rfNormal, "a\nb\nc", "211-a\r\n211-b\r\n211 c\r\n"},
      {Kind::kRfc, "", TReplyRFCFormat::rfNormal, "x", "x\r\n"},
      {Kind::kBase, "220", TReplyRFCFormat::rfNormal, "hi", ""},
  };
  for (const Case& c : cases) {
    auto reply = MakeReply(c.kind);
    reply->SetCodeAndText(c.code, c.text);
    // Must come after SetCodeAndText: moving from the empty code to a new one resets the format to
    // rfNormal and would undo the setting.
    if (auto* ftp = dynamic_cast<TReplyFTP*>(reply.get())) ftp->ReplyFormat = c.format;
    EXPECT_EQ(JoinWireLines(reply->WireLines()), c.wire)
        << "code '" << c.code << "' text " << testing::PrintToString(c.text);
  }
}

// The whole string must be a number, with leading blanks and one sign allowed; trailing blanks,
// letters, a second sign or a value too large for int give 0. A result of 0 therefore cannot tell
// an empty code from a malformed one.
TEST(ReplyCodeTest, NumericValue) {
  struct Case {
    std::string code;
    int value;
  };
  const Case cases[] = {
      {"", 0},    {"220", 220}, {" 220", 220},  {"0220", 220},      {"+220", 220},
      {"abc", 0}, {"22a", 0},   {"220 ", 0},    {"-5", -5},         {"+-5", 0},
      {"+", 0},   {"   ", 0},   {"1000", 1000}, {"99999999999", 0},
  };
  for (const Case& c : cases) {
    // The plain TReply takes any string as its code; the RFC classes would throw on rows such as
    // "abc" before the number could be read.
    TReply reply;
    reply.SetCode(c.code);
    EXPECT_EQ(reply.NumericCode(), c.value) << "'" << c.code << "'";
  }
}

// A code is accepted when it is blank or its numeric value lies in 100 to 999. "0220" passes as
// 220, while "220 " fails because the trailing blank turns its number into 0. An accepted code is
// still stored exactly as given, blanks and zeros included.
TEST(ReplyCodeTest, RfcValidationAndMessages) {
  struct Case {
    std::string code;
    bool valid;
  };
  const Case cases[] = {
      {"", true},      {"   ", true},   {"100", true},   {"999", true},  {" 220", true},
      {"0220", true},  {"99", false},   {"1000", false}, {"abc", false}, {"0", false},
      {"-100", false}, {"220 ", false}, {"22a", false},
  };
  for (Kind kind : {Kind::kRfc, Kind::kFtp}) {
    for (const Case& c : cases) {
      auto reply = MakeReply(kind);
      // Gives the reply non-default state, so that a refused code can be seen to change nothing.
      // No valid row is "421", so each accepted one is a change of code and must clear the text.
      reply->SetCodeAndText("421", "before");
      if (auto* ftp = dynamic_cast<TReplyFTP*>(reply.get()))
        ftp->ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
      EXPECT_EQ(reply->CodeIsValid(c.code), c.valid) << "'" << c.code << "'";
      const std::string error = ErrorOf([&] { reply->SetCode(c.code); });
      if (c.valid) {
        EXPECT_EQ(error, "") << "'" << c.code << "'";
        EXPECT_EQ(reply->Code(), c.code);
        EXPECT_TRUE(reply->Text().empty());
        continue;
      }
      EXPECT_EQ(error, "Reply Code is not valid: " + c.code);
      // A refused code leaves the reply as it was.
      EXPECT_EQ(reply->Code(), "421");
      EXPECT_EQ(reply->Text(), Lines{"before"});
      if (auto* ftp = dynamic_cast<TReplyFTP*>(reply.get())) {
        EXPECT_EQ(ftp->ReplyFormat, TReplyRFCFormat::rfIndentMidLines);
      }
    }
  }
  TReplyFTP reply;
  // The integer setters apply the same range check and put the number in the message.
  EXPECT_EQ(ErrorOf([&] { reply.SetNumericCode(99); }), "Reply Code is not valid: 99");
  EXPECT_EQ(ErrorOf([&] { reply.SetCodeAndText(1000, "x"); }), "Reply Code is not valid: 1000");
  // The refused call also carried the text "x"; none of it may be stored when the code is
  // rejected.
  EXPECT_TRUE(reply.Text().empty());

  // The base class does no validation, so a code that both RFC classes refuse is stored here
  // without an error.
  TReply base;
  EXPECT_EQ(ErrorOf([&] { base.SetCode("abc"); }), "");
  EXPECT_EQ(base.Code(), "abc");
}

TEST(ReplyCodeTest, SameCodeKeepsTextAndFormatOtherCodeResets) {
  TReplyFTP reply;
  reply.SetCodeAndText(211, "a\nb\nc");
  reply.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;

  // Setting an identical code string is no change, so neither text nor format is reset.
  reply.SetCode("211");
  EXPECT_EQ(reply.Text(), (Lines{"a", "b", "c"}));
  // The text is replaced, but the code is still "211", so the indent format chosen earlier goes on
  // to shape the new lines.
  reply.SetCodeAndText(211, "x\ny\nz");
  EXPECT_EQ(reply.ReplyFormat, TReplyRFCFormat::rfIndentMidLines);
  EXPECT_EQ(JoinWireLines(reply.WireLines()), "211-x\r\n y\r\n211 z\r\n");

  // The comparison is by string: "0211" counts as a different code.
  reply.SetCode("0211");
  EXPECT_TRUE(reply.Text().empty());
  EXPECT_EQ(reply.ReplyFormat, TReplyRFCFormat::rfNormal);

  // Set again because the change to "0211" cleared it; otherwise the next check would pass without
  // a reset.
  reply.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
  reply.SetCodeAndText(212, "p\nq\nr");
  EXPECT_EQ(reply.ReplyFormat, TReplyRFCFormat::rfNormal);
  EXPECT_EQ(JoinWireLines(reply.WireLines()), "212-p\r\n212-q\r\n212 r\r\n");

  reply.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
  // Unlike setting the same code again, Reset clears code, text and format together.
  reply.Reset();
  EXPECT_EQ(reply.Code(), "");
  EXPECT_TRUE(reply.Text().empty());
  EXPECT_EQ(reply.ReplyFormat, TReplyRFCFormat::rfNormal);
}

// The base class looks at the code string alone: text without a code is no reply, and "abc" is one
// although its number is 0. For TReplyFTP text alone is enough, and a blank code without text
// counts as nothing.
TEST(ReplyCodeTest, HasReply) {
  struct Case {
    Kind kind;
    std::string code;
    std::string text;
    bool has;
  };
  const Case cases[] = {
      {Kind::kBase, "", "x", false},  {Kind::kBase, "abc", "", true}, {Kind::kFtp, "", "", false},
      {Kind::kFtp, "   ", "", false}, {Kind::kFtp, "", "x", true},    {Kind::kFtp, "200", "", true},
      {Kind::kRfc, "", "", false},    {Kind::kRfc, "100", "", true},
  };
  for (const Case& c : cases) {
    auto reply = MakeReply(c.kind);
    reply->SetCodeAndText(c.code, c.text);
    EXPECT_EQ(reply->HasReply(), c.has) << "'" << c.code << "' '" << c.text << "'";
  }
}

TEST(ReplyTableTest, CodesAreUniqueWithinOneTable) {
  TRepliesFTP table;
  table.Add("200", "first");
  EXPECT_EQ(ErrorOf([&] { table.Add("200", "again"); }), "Reply already exists for 200");
  EXPECT_EQ(ErrorOf([&] { table.Add("20", "bad"); }), "Reply Code is not valid: 20");
  // Neither refused Add may leave an entry behind. This is an ASSERT because the next lines index
  // table[0].
  ASSERT_EQ(table.Count(), 1u);
  EXPECT_EQ(table[0].Text(), Lines{"first"});
  // The table creates its entries itself, and in its own reply class, so they follow the FTP code
  // rules.
  EXPECT_NE(dynamic_cast<const TReplyFTP*>(&table[0]), nullptr);

  // Same string only: " 200" and empty codes are not duplicates.
  table.Add(" 200", "blank");
  table.Add("", "one");
  table.Add("", "two");
  // One entry from the start plus the three just added; the two refused calls do not count.
  EXPECT_EQ(table.Count(), 4u);

  // Another table and free-standing replies are not checked.
  TRepliesFTP other;
  other.Add("200", "elsewhere");
  TReplyFTP free_standing;
  free_standing.SetCode("200");

  TReplies base;
  base.Add("abc", "any code");
  EXPECT_EQ(base.Find("abc", nullptr), &base[0]);
  // The second argument names an entry to leave out of the search. Excluding the only match gives
  // null, which lets an entry be checked for duplicates without finding itself.
  EXPECT_EQ(base.Find("abc", &base[0]), nullptr);
  EXPECT_EQ(base.Find("ABC", nullptr), nullptr);
  // An empty code is never found, even though two entries have one, which is in line with empty
  // codes not counting as duplicates.
  EXPECT_EQ(table.Find("", nullptr), nullptr);
  EXPECT_EQ(table.Find("200", nullptr), &table[0]);
}

// Existing text is kept. Otherwise an RFC or FTP table tries the exact code string, then the entry
// for the class, then a built-in text for the classes 100 to 500. With entries 331 and 300, code
// 350 misses the exact step, rounds down to 300 and takes "Class". Codes from 600 up have no
// built-in text, but a class entry still serves them: 650 finds 600.
TEST(ReplyTableTest, FillText) {
  struct Entry {
    std::string code;
    std::string text;
  };
  struct Case {
    Kind table;  // kBase: TReplies; kRfc: TRepliesRFC; kFtp: TRepliesFTP
    std::vector<Entry> entries;
    std::string code;
    std::string preset;
    Lines expected;
  };
  const Case cases[] = {
      {Kind::kFtp, {}, "150", "", {"Information"}},
      {Kind::kFtp, {}, "250", "", {"Ok"}},
      {Kind::kFtp, {}, "331", "", {"Temporary Error"}},
      {Kind::kFtp, {}, "421", "", {"Permanent Error"}},
      {Kind::kFtp, {}, "502", "", {"Unknown Internal Error"}},
      {Kind::kFtp, {}, "600", "", {}},
      {Kind::kFtp, {}, "999", "", {}},
      {Kind::kFtp, {}, "", "", {}},
      {Kind::kFtp, {}, "331", "own", {"own"}},
      {Kind::kRfc, {}, "200", "", {"Ok"}},
      {Kind::kFtp, {{"331", "Need\r\npass"}, {"300", "Class"}}, "331", "", {"Need", "pass"}},
      {Kind::kFtp, {{"331", "Need"}, {"300", "Class"}}, "350", "", {"Class"}},
      {Kind::kFtp, {{"600", "Six"}}, "650", "", {"Six"}},
      // Exact lookup compares strings; the class step then uses the number.
      {Kind::kFtp, {{"331", "Need"}}, " 331", "", {"Temporary Error"}},
      {Kind::kFtp, {{"331", "Need"}}, "331", "own", {"own"}},
      // The plain table knows exact codes only.
      {Kind::kBase, {{"331", "Need"}, {"300", "Class"}}, "331", "", {"Need"}},
      {Kind::kBase, {{"300", "Class"}}, "331", "", {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TReplies> table;
    if (c.table == Kind::kBase) {
      table = std::make_unique<TReplies>();
    } else if (c.table == Kind::kRfc) {
      table = std::make_unique<TRepliesRFC>();
    } else {
      table = std::make_unique<TRepliesFTP>();
    }
    for (const Entry& e : c.entries) table->Add(e.code, e.text);
    // The reply is given the table's address, so the table is declared first in the loop body and
    // destroyed last.
    TReplyFTP reply(table.get());
    // An empty preset yields no lines, which is what allows FillText to act; "own" yields one and
    // blocks it.
    reply.SetCodeAndText(c.code, c.preset);
    reply.FillText();
    EXPECT_EQ(reply.Text(), c.expected) << "code '" << c.code << "'";
  }

  // Without a table not even the built-in "Ok" appears: the default texts come from the table, not
  // from the reply.
  TReplyFTP unlinked;
  unlinked.SetCode("250");
  unlinked.FillText();
  EXPECT_TRUE(unlinked.Text().empty());
}

// Between RFC-based replies the code travels as a number, so "0211" arrives as "211". When either
// side is a plain TReply the string is copied untouched, blank included. The format is carried
// over only from FTP to FTP.
TEST(ReplyCopyTest, DecidedByBothClasses) {
  struct Case {
    Kind source;
    std::string code;
    Kind target;
    std::string expected_code;  // target's code afterwards
    bool format_copied;         // FTP to FTP only
  };
  const Case cases[] = {
      {Kind::kFtp, "211", Kind::kFtp, "211", true},
      {Kind::kFtp, "0211", Kind::kFtp, "211", true},
      {Kind::kRfc, " 211", Kind::kFtp, "211", false},
      {Kind::kFtp, "211", Kind::kRfc, "211", false},
      {Kind::kFtp, " 211", Kind::kBase, " 211", false},
      {Kind::kBase, "abc", Kind::kBase, "abc", false},
      {Kind::kBase, " 211", Kind::kFtp, " 211", false},
      {Kind::kBase, "", Kind::kFtp, "", false},
  };
  for (const Case& c : cases) {
    auto source = MakeReply(c.source);
    source->SetCodeAndText(c.code, "a\nb\nc");
    if (auto* ftp = dynamic_cast<TReplyFTP*>(source.get()))
      ftp->ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
    auto target = MakeReply(c.target);
    // Starts from a code that no source uses, so every row changes the code and old text left
    // behind would show up.
    target->SetCodeAndText(500, "old");
    target->CopyFrom(*source);
    EXPECT_EQ(target->Code(), c.expected_code) << "source '" << c.code << "'";
    EXPECT_EQ(target->Text(), (Lines{"a", "b", "c"}));
    if (auto* ftp = dynamic_cast<TReplyFTP*>(target.get())) {
      EXPECT_EQ(ftp->ReplyFormat,
                c.format_copied ? TReplyRFCFormat::rfIndentMidLines : TReplyRFCFormat::rfNormal);
    }
  }
}

// The target checks the incoming code before it changes anything, so a failed copy leaves code,
// text and format intact. An empty code is valid when set directly, yet it is refused here because
// its number, 0, lies outside 100 to 999. From a plain TReply the string itself is checked, hence
// "abc" in the message.
TEST(ReplyCopyTest, RefusedCodesLeaveTargetUnchanged) {
  struct Case {
    Kind source;
    std::string code;
    std::string message;
  };
  // Between RFC replies the code goes through its number, so empty becomes 0.
  const Case cases[] = {
      {Kind::kFtp, "", "Reply Code is not valid: 0"},
      {Kind::kRfc, "", "Reply Code is not valid: 0"},
      {Kind::kBase, "abc", "Reply Code is not valid: abc"},
  };
  for (const Case& c : cases) {
    auto source = MakeReply(c.source);
    source->SetCodeAndText(c.code, "new");
    TReplyFTP target;
    target.SetCodeAndText(211, "old");
    target.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
    EXPECT_EQ(ErrorOf([&] { target.CopyFrom(*source); }), c.message);
    EXPECT_EQ(target.Code(), "211");
    EXPECT_EQ(target.Text(), Lines{"old"});
    EXPECT_EQ(target.ReplyFormat, TReplyRFCFormat::rfIndentMidLines);
  }
}

// A TReplyRFC source has no format to give, and an equal code triggers no reset, so the target
// keeps its indent format while its text is replaced.
TEST(ReplyCopyTest, SameCodeKeepsTargetFormatAndSelfCopyIsHarmless) {
  TReplyRFC source;
  source.SetCodeAndText(211, "x");
  TReplyFTP target;
  target.SetCodeAndText(211, "a\nb\nc");
  target.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
  target.CopyFrom(source);
  EXPECT_EQ(target.ReplyFormat, TReplyRFCFormat::rfIndentMidLines);
  EXPECT_EQ(target.Text(), Lines{"x"});

  // " 211" would become "211" through its number and lose the text.
  for (Kind kind : {Kind::kRfc, Kind::kFtp}) {
    auto reply = MakeReply(kind);
    // The leading blank matters: plain "211" would come back from its number as the same string,
    // and the same-code rule would hide a missing self-copy check.
    reply->SetCodeAndText(" 211", "p\nq");
    reply->CopyFrom(*reply);
    EXPECT_EQ(reply->Code(), " 211");
    EXPECT_EQ(reply->Text(), (Lines{"p", "q"}));
  }
}

}  // namespace
}  // namespace qftp
