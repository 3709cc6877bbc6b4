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

// Feeds `bytes` one at a time, collecting completed lines. Each call uses
// its own answer buffer, so a piece's answer must not depend on what an
// earlier piece wrote.
void FeedPiece(TelnetLineReader& reader, std::string_view bytes, Outcome& out) {
  std::string answer;
  for (char c : bytes) {
    Status status = reader.Feed(static_cast<std::uint8_t>(c), answer);
    if (status == Status::kNeedMore) continue;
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
  out.answer += answer;
  out.pending = reader.Pending();
}

// Feeds `input` split at the given offsets (ascending). The reader is copied
// between pieces: all of its state must travel with the value.
Outcome FeedSplit(std::string_view input, const std::vector<std::size_t>& splits) {
  Outcome out;
  TelnetLineReader reader;
  std::size_t from = 0;
  for (std::size_t at : splits) {
    FeedPiece(reader, input.substr(from, at - from), out);
    TelnetLineReader next = reader;
    reader = next;
    from = at;
  }
  FeedPiece(reader, input.substr(from), out);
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
  };
  for (const LengthCase& c : cases) {
    // Whole, and split right around the bound.
    for (std::size_t at : {std::size_t{0}, max - 1, max, max + 1, c.input.size() - 1}) {
      Outcome out = FeedSplit(c.input, {std::min(at, c.input.size())});
      EXPECT_EQ(out.events, c.events) << c.name << ", split at " << at;
      EXPECT_EQ(out.answer, c.answer) << c.name << ", split at " << at;
      EXPECT_FALSE(out.pending) << c.name;
    }
  }
}

}  // namespace
}  // namespace qftp
