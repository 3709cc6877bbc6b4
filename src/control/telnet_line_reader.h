// The Telnet-aware command-line parser: it strips Telnet sequences, answers
// option negotiation, and recognises LF, CR LF and CR NUL line ends. Pure: no
// I/O, so it is tested by splitting input at every offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qftp {

class TelnetLineReader {
 public:
  // Longer lines are discarded up to their line end and reported as kTooLong.
  static constexpr std::size_t kMaxLineLength = 16384;

  enum class Status { kNeedMore, kLine, kTooLong };

  // Feeds one byte. Bytes to send back to the client at once (refusals of
  // WILL/DO, the answer to AO) are appended to `answer`. After kLine the line
  // is in TakeLine(); after kLine and kTooLong the parser is ready for the
  // next line.
  Status Feed(std::uint8_t byte, std::string& answer);

  // Feeds `bytes` in order, stopping right after the byte that completes (or
  // rejects) a line; `used` is how many were taken. The result is what
  // feeding them one at a time gives, at a cost linear in the bytes taken:
  // runs of plain data, of an over-long line's excess and of skipped Telnet
  // data are taken in one step each, and nothing taken is looked at again.
  Status Feed(std::string_view bytes, std::size_t& used, std::string& answer);

  // The completed line without its line end; empties the parser's copy.
  std::string TakeLine();

  // Whether a partial line (or Telnet sequence) is pending.
  bool Pending() const;

  // Bytes fed since the last whole line (over-long lines are none): what a
  // client has sent that has not made a command.
  std::size_t BytesSinceLine() const { return since_line_; }

 private:
  enum class State {
    kData,
    kAfterCr,
    kAfterIac,
    kRefuseWill,
    kRefuseDo,
    kIgnoreOption,
    kSkipOption,
    kInSubnegotiation,
    kIacInSubnegotiation,
    kDiscardUntilIac,
    kDiscardUntilDm,
  };
  void Append(std::uint8_t byte);
  void AppendRun(std::string_view run);
  Status Complete();

  State state_ = State::kData;
  std::string line_;  // the line so far, at most kMaxLineLength bytes
  std::string done_;  // the last completed line, until TakeLine()
  // Bytes of the current line beyond the bound: counted, not stored, so
  // that erase-character still acts on the right byte and memory stays
  // bounded.
  std::size_t excess_ = 0;
  std::size_t since_line_ = 0;
};

}  // namespace qftp
