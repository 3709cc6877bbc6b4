#include "control/telnet_line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qftp {
namespace {

using Status = TelnetLineReader::Status;

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249, EL = 248,
              EC = 247, AYT = 246, AO = 245, IP = 244, BRK = 243, DM = 242, NOP = 241, SE = 240;

void AppendPiece(std::string& s, std::string_view text) {
  s += text;
}
void AppendPiece(std::string& s, int byte) {
  s.push_back(static_cast<char>(byte));
}

// Builds a byte string from text pieces and single byte values (NUL and
// bytes above 127 are given as numbers).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string s;
  (AppendPiece(s, parts), ...);
  return s;
}

// One result of the parser: a completed line or an over-long one.
struct Event {
  bool too_long = false;
  std::string line;
  bool operator==(const Event&) const = default;
};
Event Line(std::string line) {
  return Event{false, std::move(line)};
}
Event TooLong() {
  return Event{true, {}};
}
void PrintTo(const Event& e, std::ostream* os) {
  if (e.too_long) {
    *os << "<too long>";
  } else {
    *os << ::testing::PrintToString(e.line);
  }
}

struct Outcome {
  std::vector<Event> events;
  std::string answer;
  bool pending = false;
};

// How the bytes of a piece reach the reader: one Feed per byte, or as runs
// (the server's way), each Feed given all that the previous one left.
enum class Feeding { kBytes, kRuns };

void RecordEvent(TelnetLineReader& reader, Status status, Outcome& out) {
  // A completed (or rejected) line leaves nothing behind.
  EXPECT_FALSE(reader.Pending());
  std::string line = reader.TakeLine();
  if (status == Status::kLine) {
    out.events.push_back(Line(std::move(line)));
  } else {
    EXPECT_EQ(line, "");
    out.events.push_back(TooLong());
  }
  EXPECT_EQ(reader.TakeLine(), "") << "TakeLine must hand the line out once";
}

// Feeds `bytes`, collecting completed lines. Each call uses its own answer
// buffer, so a piece's answer must not depend on what an earlier piece
// wrote.
void FeedPiece(TelnetLineReader& reader, std::string_view bytes, Outcome& out,
               Feeding feeding = Feeding::kBytes) {
  std::string answer;
  if (feeding == Feeding::kBytes) {
    for (char c : bytes) {
      Status status = reader.Feed(static_cast<std::uint8_t>(c), answer);
      if (status != Status::kNeedMore) RecordEvent(reader, status, out);
    }
  } else {
    while (!bytes.empty()) {
      std::size_t used = 0;
      const Status status = reader.Feed(bytes, used, answer);
      ASSERT_LE(used, bytes.size());
      bytes.remove_prefix(used);
      if (status == Status::kNeedMore) {
        // Only an event stops a feed early.
        ASSERT_TRUE(bytes.empty());
      } else {
        ASSERT_GT(used, 0u);
        RecordEvent(reader, status, out);
      }
    }
  }
  out.answer += answer;
  out.pending = reader.Pending();
}

// Feeds `input` split at the given offsets (ascending). The reader is copied
// between pieces: all of its state must travel with the value.
Outcome FeedSplit(std::string_view input, const std::vector<std::size_t>& splits,
                  Feeding feeding = Feeding::kBytes) {
  Outcome out;
  TelnetLineReader reader;
  std::size_t from = 0;
  for (std::size_t at : splits) {
    FeedPiece(reader, input.substr(from, at - from), out, feeding);
    TelnetLineReader next = reader;
    reader = next;
    from = at;
  }
  FeedPiece(reader, input.substr(from), out, feeding);
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<Event> events;
  std::string answer;
  bool pending;
};

std::vector<Case> Cases() {
  return {
      // Line ends.
      {"crlf", "NOOP\r\n", {Line("NOOP")}, "", false},
      {"lf only", "NOOP\n", {Line("NOOP")}, "", false},
      {"cr nul", Cat("NOOP\r", 0), {Line("NOOP")}, "", false},
      {"several lines, empty one last",
       Cat("USER a\r\n", "PASS b\n", "PWD\r", 0, "\r\n"),
       {Line("USER a"), Line("PASS b"), Line("PWD"), Line("")},
       "",
       false},
      {"bare cr at end needs more", "NOOP\r", {}, "", true},
      {"partial line needs more", "NOOP", {}, "", true},
      // After CR.
      {"cr followed by a char stays", "A\rB\r\n", {Line("A\rB")}, "", false},
      {"cr followed by cr keeps both", "A\r\r\n", {Line("A\r\r")}, "", false},
      {"cr then iac iac", Cat("A\r", IAC, IAC, "B\n"), {Line(Cat("A\r", 255, "B"))}, "", false},
      {"cr then iac ec erases the cr", Cat("AB\r", IAC, EC, "\n"), {Line("AB")}, "", false},
      {"cr then iac will",
       Cat("A\r", IAC, WILL, 1, "B\n"),
       {Line("A\rB")},
       Cat(IAC, DONT, 1),
       false},
      // Data bytes.
      {"high bytes and nul in data kept",
       Cat("X", 0x80, 0xFE, 0, 0xF4, 0xF0, "Y\n"),
       {Line(Cat("X", 0x80, 0xFE, 0, 0xF4, 0xF0, "Y"))},
       "",
       false},
      {"iac iac gives 255", Cat("A", IAC, IAC, "B\n"), {Line(Cat("A", 255, "B"))}, "", false},
      // Interrupt and the urgent data up to the data mark.
      {"ip dm before abor", Cat("RETR x", IAC, IP, IAC, DM, "ABOR\r\n"), {Line("ABOR")}, "", false},
      {"after ip lf does not end the line",
       Cat("junk", IAC, IP, "more\r\nstuff", 0, IAC, "x\n", IAC, DM, "ABOR\r\n"),
       {Line("ABOR")},
       "",
       false},
      {"after ip the iac is not a command",
       Cat(IAC, IP, IAC, WILL, 1, DM, "A\n"),
       {Line("A")},
       "",
       false},
      {"ip without dm needs more", Cat("X", IAC, IP, "A\n", IAC, "B\n"), {}, "", true},
      // Other commands after IAC.
      {"ao answers ip dm", Cat("A", IAC, AO, "B\n"), {Line("AB")}, Cat(IAC, IP, IAC, DM), false},
      {"ec after noopx", Cat("NOOPX", IAC, EC, "\r\n"), {Line("NOOP")}, "", false},
      {"ec beyond the start does nothing",
       Cat("AB", IAC, EC, IAC, EC, IAC, EC, "C\n"),
       {Line("C")},
       "",
       false},
      {"el discards the line", Cat("junk", IAC, EL, "NOOP\r\n"), {Line("NOOP")}, "", false},
      {"will 1 refused, line unaffected",
       Cat("US", IAC, WILL, 1, "ER\r\n"),
       {Line("USER")},
       Cat(IAC, DONT, 1),
       false},
      {"do 1 refused, line unaffected",
       Cat("US", IAC, DO, 1, "ER\r\n"),
       {Line("USER")},
       Cat(IAC, WONT, 1),
       false},
      {"option byte taken raw",
       Cat(IAC, WILL, '\n', IAC, DO, IAC, "A\n"),
       {Line("A")},
       Cat(IAC, DONT, '\n', IAC, WONT, IAC),
       false},
      {"wont and dont ignored",
       Cat("A", IAC, WONT, '\n', "B", IAC, DONT, IAC, "C\n"),
       {Line("ABC")},
       "",
       false},
      {"subnegotiation skipped",
       Cat("A", IAC, SB, 24, 0, "x\r\n", IAC, IAC, "\n", IAC, 1, IAC, SE, "B\n"),
       {Line("AB")},
       "",
       false},
      {"subnegotiation option byte taken raw",
       Cat(IAC, SB, IAC, "z\n", IAC, SE, "C\n"),
       {Line("C")},
       "",
       false},
      {"unfinished subnegotiation needs more", Cat("A", IAC, SB, 1, "B\n", SE, "\n"), {}, "", true},
      {"other commands ignored",
       Cat("A", IAC, NOP, IAC, DM, IAC, BRK, IAC, AYT, IAC, GA, IAC, SE, IAC, 'x', IAC, '\n', IAC,
           '\r', IAC, 0, "B\n"),
       {Line("AB")},
       "",
       false},
      {"lone iac needs more", Cat("A", IAC), {}, "", true},
      {"answers accumulate",
       Cat(IAC, WILL, 1, IAC, DO, 3, "A\n", IAC, AO),
       {Line("A")},
       Cat(IAC, DONT, 1, IAC, WONT, 3, IAC, IP, IAC, DM),
       false},
  };
}

class TelnetLineReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(TelnetLineReaderCases, WholeInput) {
  const Case& c = GetParam();
  Outcome out = FeedSplit(c.input, {});
  EXPECT_EQ(out.events, c.events);
  EXPECT_EQ(out.answer, c.answer);
  EXPECT_EQ(out.pending, c.pending);
}

// The result must not depend on how the bytes arrive: split into three
// pieces at every pair of offsets.
TEST_P(TelnetLineReaderCases, EverySplit) {
  const Case& c = GetParam();
  for (std::size_t i = 0; i <= c.input.size(); ++i) {
    for (std::size_t j = i; j <= c.input.size(); ++j) {
      Outcome out = FeedSplit(c.input, {i, j});
      ASSERT_EQ(out.events, c.events) << "split at " << i << ", " << j;
      ASSERT_EQ(out.answer, c.answer) << "split at " << i << ", " << j;
      ASSERT_EQ(out.pending, c.pending) << "split at " << i << ", " << j;
    }
  }
}

// Fed in runs, every case ends as fed byte by byte, however it is split.
TEST_P(TelnetLineReaderCases, EverySplitInRuns) {
  const Case& c = GetParam();
  for (std::size_t i = 0; i <= c.input.size(); ++i) {
    for (std::size_t j = i; j <= c.input.size(); ++j) {
      Outcome out = FeedSplit(c.input, {i, j}, Feeding::kRuns);
      ASSERT_EQ(out.events, c.events) << "split at " << i << ", " << j;
      ASSERT_EQ(out.answer, c.answer) << "split at " << i << ", " << j;
      ASSERT_EQ(out.pending, c.pending) << "split at " << i << ", " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TelnetLineReaderCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (char ch : std::string_view(info.param.name)) {
                             bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
                             name += alnum ? ch : '_';
                           }
                           return name;
                         });

TEST(TelnetLineReaderLength, LinesAroundTheBound) {
  const std::size_t max = TelnetLineReader::kMaxLineLength;
  const std::string at_bound(max, 'a');
  const std::string over(max + 1, 'b');
  const std::string far_over(1 << 20, 'c');
  struct LengthCase {
    const char* name;
    std::string input;
    std::vector<Event> events;
    std::string answer;
  };
  const std::vector<LengthCase> cases = {
      {"exactly at the bound", at_bound + "\r\n", {Line(at_bound)}, ""},
      {"one over, next line normal", over + "\r\nNOOP\r\n", {TooLong(), Line("NOOP")}, ""},
      {"lf only and cr nul ends",
       Cat(over, "\n", over, "\r", 0, "X\n"),
       {TooLong(), TooLong(), Line("X")},
       ""},
      {"far over", Cat(far_over, "\r\n", "PWD\n"), {TooLong(), Line("PWD")}, ""},
      {"erase brings it back to the bound", Cat(over, IAC, EC, "\r\n"), {Line(over.substr(1))}, ""},
      {"erase line clears the excess", Cat(far_over, IAC, EL, "NOOP\r\n"), {Line("NOOP")}, ""},
      {"interrupt clears the excess",
       Cat(far_over, IAC, IP, IAC, DM, "ABOR\r\n"),
       {Line("ABOR")},
       ""},
      {"negotiation still answered",
       Cat(over, IAC, WILL, 1, "\r\nA\n"),
       {TooLong(), Line("A")},
       Cat(IAC, DONT, 1)},
      {"lone crs inside stay in the line",
       Cat(far_over, "\rx\r", IAC, IAC, far_over, "\r\nB\n"),
       {TooLong(), Line("B")},
       ""},
      {"over-long lines in a row",
       Cat(far_over, "\n", over, "\r\n", far_over, "\r", 0, "C\r\n"),
       {TooLong(), TooLong(), TooLong(), Line("C")},
       ""},
      {"long subnegotiation skipped",
       Cat("A", IAC, SB, 24, far_over, "\r\n", IAC, IAC, far_over, IAC, SE, "B\n"),
       {Line("AB")},
       ""},
  };
  for (const LengthCase& c : cases) {
    for (Feeding feeding : {Feeding::kBytes, Feeding::kRuns}) {
      // Whole, and split right around the bound.
      for (std::size_t at : {std::size_t{0}, max - 1, max, max + 1, c.input.size() - 1}) {
        Outcome out = FeedSplit(c.input, {std::min(at, c.input.size())}, feeding);
        EXPECT_EQ(out.events, c.events) << c.name << ", split at " << at;
        EXPECT_EQ(out.answer, c.answer) << c.name << ", split at " << at;
        EXPECT_FALSE(out.pending) << c.name;
      }
    }
  }
}

// An over-long line that arrives in many pieces, as a socket delivers it, is
// skipped, and the line after it is read whole.
TEST(TelnetLineReaderLength, OverLongLineInManyPieces) {
  const std::string far_over(1 << 20, 'c');
  const std::string input =
      Cat("NOOP\r\n", far_over, IAC, WILL, 1, far_over, "\r\n", "PWD\r\n", far_over);
  const std::vector<Event> events = {Line("NOOP"), TooLong(), Line("PWD")};
  for (Feeding feeding : {Feeding::kBytes, Feeding::kRuns}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096},
                              std::size_t{16 * 1024}, std::size_t{64 * 1024}}) {
      Outcome out;
      TelnetLineReader reader;
      for (std::size_t from = 0; from < input.size(); from += piece) {
        FeedPiece(reader, std::string_view(input).substr(from, piece), out, feeding);
      }
      EXPECT_EQ(out.events, events) << "pieces of " << piece;
      EXPECT_EQ(out.answer, Cat(IAC, DONT, 1)) << "pieces of " << piece;
      // The unfinished line at the end is still waited for.
      EXPECT_TRUE(out.pending) << "pieces of " << piece;
    }
  }
}

// A feed in runs stops right after the byte that ends a line: what follows
// is left to the caller (the connection keeps it for the next command).
TEST(TelnetLineReaderRuns, StopRightAfterTheLineEnd) {
  const std::string over(TelnetLineReader::kMaxLineLength + 1, 'b');
  struct StopCase {
    const char* name;
    std::string input;
    Status status;
    std::size_t used;
  };
  const std::vector<StopCase> cases = {
      {"crlf", "NOOP\r\nPWD\r\n", Status::kLine, 6},
      {"lf", "NOOP\nPWD\n", Status::kLine, 5},
      {"cr nul", Cat("NOOP\r", 0, "PWD\n"), Status::kLine, 6},
      {"after negotiation", Cat("A", IAC, DO, 3, "\nB\n"), Status::kLine, 5},
      {"over-long", over + "\r\nNOOP\r\n", Status::kTooLong, over.size() + 2},
      {"none yet", "NOOP\r", Status::kNeedMore, 5},
  };
  for (const StopCase& c : cases) {
    TelnetLineReader reader;
    std::string answer;
    std::size_t used = 0;
    EXPECT_EQ(reader.Feed(c.input, used, answer), c.status) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
  }
}

}  // namespace
}  // namespace qftp
