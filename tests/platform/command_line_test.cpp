// Quoting arguments for a Windows command line: what the program's split
// reads back must be each argument exactly.
#include "platform/process/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qftp::platform {
namespace {

struct QuoteCase {
  const char* argument;
  const char* quoted;
};

// Quotes appear only for an empty argument, a blank, a tab or a quote character. Inside them, a
// run of backslashes is doubled only before a quote: a\"b holds one backslash, which becomes two,
// and a third escapes the quote itself.
TEST(CommandLineTest, QuotesOnlyWhatTheSplitWouldChange) {
  // The last literal is split because the hex escape would otherwise take the following e as
  // another digit.
  const std::vector<QuoteCase> cases = {
      {"plain", "plain"},
      {"C:\\data\\file.txt", "C:\\data\\file.txt"},  // backslashes alone stay
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},                  // a backslash before a quote is doubled
      {"C:\\my folder\\", "\"C:\\my folder\\\\\""},  // and before the closing quote
      {"end\\\\", "end\\\\"},                        // no quotes needed, nothing doubled
      {"a b\\\\", "\"a b\\\\\\\\\""},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(QuoteCommandLineArgument(c.argument), c.quoted) << c.argument;
  }
}

// The program is quoted even without a blank, while arguments are quoted only when needed. An
// empty argument must stay visible as a pair of quotes, or the program would receive one argument
// fewer.
TEST(CommandLineTest, ProgramInQuotesThenEachArgument) {
  EXPECT_EQ(BuildCommandLine("C:\\Program Files\\tool.exe", {"C:\\in box\\a.txt", "user", ""}),
            "\"C:\\Program Files\\tool.exe\" \"C:\\in box\\a.txt\" user \"\"");
  EXPECT_EQ(BuildCommandLine("tool.exe", {}), "\"tool.exe\"");
}

// Only the last extension counts, in any letter case. Trailing dots and blanks are ignored, since
// Windows drops them from file names and would still start the batch file.
TEST(CommandLineTest, BatchFilesAreToldApart) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"C:\\tools\\after.bat", true},
      {"after.CMD", true},
      {"after.Bat. ", true},
      {"C:\\tools\\after.exe", false},
      {"C:\\bat\\x.exe", false},
      {"bat", false},
      {".bat", true},
      {"after.bat.exe", false},
  };
  for (const auto& [program, batch] : cases) {
    EXPECT_EQ(RunsThroughCommandInterpreter(program), batch) << program;
  }
}

TEST(CommandLineTest, BatchFilesGetEveryPartQuotedOrAreNotStarted) {
  const std::string cmd = "C:\\Windows\\system32\\cmd.exe";
  // With /s, cmd strips the first and last quote after /c, so the extra outer pair keeps the inner
  // ones intact. Within those, & | ^ < > are plain characters.
  EXPECT_EQ(BuildBatchCommandLine(cmd, "C:\\my tools\\after.bat",
                                  {"C:\\in box\\a&b.txt", "us|er", "p^w (x)<y>"}),
            "\"C:\\Windows\\system32\\cmd.exe\" /d /e:on /v:off /s /c "
            "\"\"C:\\my tools\\after.bat\" \"C:\\in box\\a&b.txt\" \"us|er\" \"p^w (x)<y>\"\"");
  // Quotes do not stop percent expansion, and a quote or line break would end the quoted part. The
  // explicit length 4 keeps the NUL in the string; without it the argument would be a harmless
  // "nul".
  const std::vector<std::vector<std::string>> refused = {{"say \"hi\""}, {"100%"},
                                                         {"%PATH%"},     {"line\nbreak"},
                                                         {"cr\rhere"},   {std::string("nul\0", 4)}};
  for (const auto& arguments : refused) {
    EXPECT_FALSE(BuildBatchCommandLine(cmd, "after.bat", arguments)) << arguments.front();
  }
  // The program's path obeys the same rule as the arguments, even when there are none.
  EXPECT_FALSE(BuildBatchCommandLine(cmd, "C:\\50%\\after.bat", {}));
}

}  // namespace
}  // namespace qftp::platform
