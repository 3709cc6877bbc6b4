// Feeds arbitrary bytes to the command-line parser and checks what must hold
// for any input: lines stay within the bound and never contain LF, the only
// bytes sent back are the three refusals and the answer to AO, and the result
// does not depend on where the input is split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control/telnet_line_reader.h"

namespace {

using qftp::TelnetLineReader;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether one Feed call's answer is one of the sequences the parser may send.
bool AllowedAnswer(std::string_view a) {
  if (a.empty()) return true;
  if (a == std::string_view("\xff\xf4\xff\xf2", 4)) return true;                 // IAC IP IAC DM
  return a.size() == 3 && a[0] == '\xff' && (a[1] == '\xfe' || a[1] == '\xfc');  // DONT, WONT
}

struct Result {
  std::vector<std::string> lines;  // an over-long line is recorded as "<too long>"
  std::string answer;
  bool pending = false;
};

void FeedAll(TelnetLineReader& reader, const std::uint8_t* data, std::size_t size, Result& out) {
  for (std::size_t i = 0; i < size; ++i) {
    std::string answer;
    TelnetLineReader::Status status = reader.Feed(data[i], answer);
    Check(AllowedAnswer(answer));
    out.answer += answer;
    if (status == TelnetLineReader::Status::kNeedMore) continue;
    Check(!reader.Pending());
    std::string line = reader.TakeLine();
    Check(line.size() <= TelnetLineReader::kMaxLineLength);
    Check(line.find('\n') == std::string::npos);
    if (status == TelnetLineReader::Status::kTooLong) {
      Check(line.empty());
      line = "<too long>";
    }
    out.lines.push_back(std::move(line));
  }
  out.pending = reader.Pending();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Result whole;
  TelnetLineReader one;
  FeedAll(one, data, size, whole);

  // The same bytes in two pieces, the second fed to a copy of the reader.
  std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  Result pieces;
  TelnetLineReader first;
  FeedAll(first, data, split, pieces);
  TelnetLineReader second = first;
  FeedAll(second, data + split, size - split, pieces);

  Check(whole.lines == pieces.lines);
  Check(whole.answer == pieces.answer);
  Check(whole.pending == pieces.pending);
  return 0;
}
