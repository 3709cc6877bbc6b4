// Path processing: the path operations per processing rule, the combining
// and normalising of ProcessPath, the processed paths the directory and
// file commands hand to their events, and the guarantee that no processed
// path holds a ".." segment whatever the client sends.
#include "text/path_processing.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qftp {
namespace {

constexpr TFTPPathProcessing kAllRules[] = {
    TFTPPathProcessing::ftppDOS, TFTPPathProcessing::ftppUnix, TFTPPathProcessing::ftpOSDependent,
    TFTPPathProcessing::ftppCustom};

TEST(PathOperationsTest, StripTrailingSeparatorPerRule) {
  struct Case {
    std::string text;
    std::string dos;  // also OS-dependent
    std::string unix;
    std::string custom;
  };
  const Case cases[] = {
      {"", "/", "/", ""},
      {"/", "/", "/", "/"},
      {"\\", "/", "\\", "\\"},
      {"sub/", "sub", "sub", "sub/"},
      {"sub\\", "sub", "sub\\", "sub\\"},
      {"sub//", "sub/", "sub/", "sub//"},
      {"a/b", "a/b", "a/b", "a/b"},
      {"..", "..", "..", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text=" + c.text);
    EXPECT_EQ(StripTrailingSeparator(TFTPPathProcessing::ftppDOS, c.text), c.dos);
    EXPECT_EQ(StripTrailingSeparator(TFTPPathProcessing::ftpOSDependent, c.text), c.dos);
    EXPECT_EQ(StripTrailingSeparator(TFTPPathProcessing::ftppUnix, c.text), c.unix);
    EXPECT_EQ(StripTrailingSeparator(TFTPPathProcessing::ftppCustom, c.text), c.custom);
  }
}

TEST(PathOperationsTest, ToSlashesTurnsBackslashesOnlyForDosRules) {
  const std::string text = "a\\b/c\\\\d\\";
  EXPECT_EQ(ToSlashes(TFTPPathProcessing::ftppDOS, text), "a/b/c//d/");
  EXPECT_EQ(ToSlashes(TFTPPathProcessing::ftpOSDependent, text), "a/b/c//d/");
  EXPECT_EQ(ToSlashes(TFTPPathProcessing::ftppUnix, text), text);
  EXPECT_EQ(ToSlashes(TFTPPathProcessing::ftppCustom, text), text);
}

TEST(PathOperationsTest, ParentTokenPerRule) {
  EXPECT_EQ(ParentToken(TFTPPathProcessing::ftppDOS), "..\\");
  EXPECT_EQ(ParentToken(TFTPPathProcessing::ftpOSDependent), "..\\");
  EXPECT_EQ(ParentToken(TFTPPathProcessing::ftppUnix), "../");
}

TEST(PathOperationsTest, CustomRulesLeaveTheTextToTheOwner) {
  EXPECT_EQ(ResolvePath(TFTPPathProcessing::ftppCustom, "/a", "..\\x//y"), "..\\x//y");
  // Unix rules keep backslashes as name characters.
  EXPECT_EQ(ResolvePath(TFTPPathProcessing::ftppUnix, "/a", "b\\..\\c"), "/a/b\\..\\c");
}

TEST(PathOperationsTest, CleanSeparatorsReducesInFourSinglePasses) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},           {"/a/b/", "/a/b/"}, {"//a", "/a"},
      {"///a", "//a"},   // one pass: "//" + "/" -> "/" + "/"
      {"////a", "//a"},  // two pairs, each to one
      {"a\\\\b", "a\\b"}, {"a/\\b", "a/b"},   {"a\\/b", "a/b"},
      {"a\\/\\b", "a/b"}, {"a/\\/b", "a//b"},  // the slash pass runs before the mixed ones
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanSeparators(c.text), c.expected) << "text=" << c.text;
  }
}

TEST(ProcessPathTest, CombinesAndNormalises) {
  struct Case {
    std::string base;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      // Relative paths join the base with one delimiter; absolute ones ignore it.
      {"/a", "b", "/a/b"},
      {"/a/", "b", "/a/b"},
      {"", "b", "b"},
      {".", "b", "./b"},
      {"/a", "/b", "/b"},
      // Empty path or a trailing delimiter keeps the trailing delimiter.
      {"/a", "", "/a/"},
      {"", "", ""},
      {"/", "", "/"},
      {"/a", "b/", "/a/b/"},
      {"/a/", "b", "/a/b"},
      // Runs of delimiters collapse anywhere.
      {"/a", "b///c", "/a/b/c"},
      {"//a//", "b", "/a/b"},
      // ".." drops the last segment and never climbs above the top.
      {"/a/b", "..", "/a"},
      {"/a/b", "../", "/a/"},
      {"/a/b", "../..", "/"},
      {"/a/b", "../../..", ""},
      {"/a/b", "../../../x", "/x"},
      {"", "..", ""},
      {"", "../x", "/x"},
      {"./sub", "../", "./"},
      {"./sub", "../..", ""},
      // A segment that begins with two dots counts as ".." and the rest.
      {"/a", "..x", "/x"},
      {"/a/b", "...", "/a/."},
      {"/a/b", "....", "/"},
      {"/a/b", ".../y", "/a/./y"},
      // Dots inside a name stay.
      {"/a", "x..", "/a/x.."},
      {"/a", "x../y", "/a/x../y"},
      {"/a", "b..c", "/a/b..c"},
      // Single "." segments stay.
      {"/", "a/./b", "/a/./b"},
      {"/", ".", "/."},
      {"/a", "./", "/a/./"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessPath(c.base, c.path), c.expected) << "base=" << c.base << " path=" << c.path;
  }
}

TEST(ProcessPathTest, UsesTheGivenDelimiter) {
  EXPECT_EQ(ProcessPath("\\a\\b", "..\\\\c\\", '\\'), "\\a\\c\\");
  EXPECT_EQ(ProcessPath("\\a", "x/..", '\\'), "\\a\\x/..");
}

// The argument pipelines of the commands that hand paths to events, under
// the rules in force (TFTPPathProcessing::ftpOSDependent).
enum class Command { kCwd, kCdup, kMkd, kDele };

std::string PathGivenToEvent(Command command, std::string_view current, std::string_view arg) {
  constexpr TFTPPathProcessing rule = TFTPPathProcessing::ftpOSDependent;
  switch (command) {
    case Command::kCwd: {
      std::string text = StripTrailingSeparator(rule, arg);
      if (text == "..") {
        text = ParentToken(rule);
      } else if (text == ".") {
        text = current;
      }
      return CleanSeparators(ResolvePath(rule, current, text));
    }
    case Command::kCdup:
      return ResolvePath(rule, current, ParentToken(rule));
    case Command::kMkd:
      return ResolvePath(rule, current, StripTrailingSeparator(rule, arg));
    case Command::kDele:
      break;
  }
  return ResolvePath(rule, current, arg);
}

TEST(ProcessedPathsTest, WhatTheEventsReceive) {
  using enum Command;
  struct Case {
    Command command;
    std::string current;
    std::string arg;
    std::string expected;
  };
  const Case cases[] = {
      {kCwd, "/", "sub/", "/sub"},
      {kCwd, ".", "sub", "./sub"},
      {kCwd, "/a/b", "..", "/a/"},
      {kCwd, "/", "..", "/"},
      {kCwd, "/a", "b\\c", "/a/b/c"},
      {kCwd, "/a", "/x/../y", "/y"},
      {kCdup, "./sub", "", "./"},
      {kCdup, "/a/b", "", "/a/"},
      {kMkd, "/", "new/", "/new"},
      {kMkd, "/a", "", "/"},
      {kDele, ".", "f.txt", "./f.txt"},
      {kDele, "/a", "./f.txt", "/a/./f.txt"},
      {kDele, "", "../f.txt", "/f.txt"},
      {kDele, "/a", "", "/a/"},
      // Edge cases.
      {kCwd, "/", "../..", ""},
      {kCwd, "/", "//x", "/x"},
      {kCwd, "/", "/x", "/x"},
      {kCwd, "/", "a/./b", "/a/./b"},
      {kCwd, "/a", "..x", "/x"},
      {kCwd, "/a", "", "/"},
      {kCwd, "/a", ".", "/a"},
      {kCwd, "/a", "..\\..\\x", "/x"},
      {kCwd, "/a", "\\\\x\\\\y\\", "/x/y"},
      {kCdup, "/", "", "/"},
      {kCdup, "", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathGivenToEvent(c.command, c.current, c.arg), c.expected)
        << "command=" << static_cast<int>(c.command) << " current=" << c.current
        << " arg=" << c.arg;
  }
}

bool HasParentSegment(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

const char* const kCurrentDirectories[] = {"/", ".", "", "./sub", "/a/b", "..", "/a/../.."};

// Every string up to `max_length` over a small alphabet that exercises dots,
// both separators and names.
std::vector<std::string> AllStrings(std::string_view alphabet, std::size_t max_length) {
  std::vector<std::string> all{""};
  for (std::size_t begin = 0, length = 1; length <= max_length; ++length) {
    const std::size_t end = all.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char c : alphabet) all.push_back(all[i] + c);
    }
    begin = end;
  }
  return all;
}

TEST(ProcessedPathsTest, NeverHoldAParentSegment) {
  for (const std::string& arg : AllStrings("./\\a", 7)) {
    for (const char* current : kCurrentDirectories) {
      for (const Command command : {Command::kCwd, Command::kMkd, Command::kDele}) {
        const std::string path = PathGivenToEvent(command, current, arg);
        ASSERT_FALSE(HasParentSegment(path))
            << "current=" << current << " arg=" << arg << " -> " << path;
        ASSERT_NE(path.substr(0, 2), "..") << "current=" << current << " arg=" << arg;
      }
    }
  }
}

TEST(ProcessedPathsTest, OddBytesPassAndLongClimbsStopAtTheTop) {
  // Hostile bytes pass through untouched except separators and dot segments.
  const std::string latin1 = "\xfc\xe9\xff";
  const std::string controls = "\x01\x1f\n\r\t";
  for (const TFTPPathProcessing rule : kAllRules) {
    if (rule == TFTPPathProcessing::ftppCustom) continue;
    EXPECT_EQ(ResolvePath(rule, "/", latin1 + "/../" + controls), "/" + controls);
    EXPECT_EQ(ResolvePath(rule, "/", "\xc3\xbc/x"), "/\xc3\xbc/x");
    const std::string long_climb = [] {
      std::string s;
      for (int i = 0; i < 10000; ++i) s += "../";
      return s + "x";
    }();
    EXPECT_EQ(ResolvePath(rule, "/a/b", long_climb), "/x");
    EXPECT_EQ(ResolvePath(rule, "/", std::string(100000, '/') + "x"), "/x");
  }
}

}  // namespace
}  // namespace qftp
