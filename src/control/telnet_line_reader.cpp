#include "control/telnet_line_reader.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace qftp {
namespace {

// Telnet command bytes (each follows IAC).
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kEl = 248;
constexpr std::uint8_t kEc = 247;
constexpr std::uint8_t kAo = 245;
constexpr std::uint8_t kIp = 244;
constexpr std::uint8_t kDm = 242;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kNul = 0;

void AppendBytes(std::string& out, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) out.push_back(static_cast<char>(b));
}

bool ActsOnInData(std::uint8_t byte) {
  return byte == kCr || byte == kLf || byte == kIac;
}

// Where the plain data starting at `from` ends: the first byte that the
// data state acts on, or the end. Whole blocks are checked without an early
// exit, which the compiler turns into a check of many bytes at once: a long
// line costs a fraction of a nanosecond a byte.
std::size_t EndOfPlainData(std::string_view bytes, std::size_t from) {
  constexpr std::size_t kBlock = 32;
  std::size_t at = from;
  while (bytes.size() - at >= kBlock) {
    unsigned found = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      found |= static_cast<unsigned>(ActsOnInData(static_cast<std::uint8_t>(bytes[at + i])));
    }
    if (found != 0) break;
    at += kBlock;
  }
  while (at < bytes.size() && !ActsOnInData(static_cast<std::uint8_t>(bytes[at]))) ++at;
  return at;
}

// Where the next IAC is at or after `from`, or the end.
std::size_t NextIac(std::string_view bytes, std::size_t from) {
  return std::min(bytes.find(static_cast<char>(kIac), from), bytes.size());
}

}  // namespace

TelnetLineReader::Status TelnetLineReader::Feed(std::uint8_t byte, std::string& answer) {
  ++since_line_;
  switch (state_) {
    case State::kData:
      if (byte == kCr) {
        state_ = State::kAfterCr;
      } else if (byte == kIac) {
        state_ = State::kAfterIac;
      } else if (byte == kLf) {
        return Complete();
      } else {
        Append(byte);
      }
      return Status::kNeedMore;

    case State::kAfterCr:
      if (byte == kLf || byte == kNul) return Complete();
      // A CR that does not end the line is part of it.
      Append(kCr);
      if (byte == kIac) {
        state_ = State::kAfterIac;
      } else {
        Append(byte);
        state_ = State::kData;
      }
      return Status::kNeedMore;

    case State::kAfterIac:
      state_ = State::kData;
      switch (byte) {
        case kIp:
          // Interrupt: the client abandons what it typed; the urgent data
          // that follows is skipped up to the data mark.
          line_.clear();
          excess_ = 0;
          state_ = State::kDiscardUntilIac;
          break;
        case kAo:
          AppendBytes(answer, {kIac, kIp, kIac, kDm});
          break;
        case kEc:
          if (excess_ > 0) {
            --excess_;
          } else if (!line_.empty()) {
            line_.pop_back();
          }
          break;
        case kEl:
          line_.clear();
          excess_ = 0;
          break;
        case kSb:
          state_ = State::kSkipOption;
          break;
        case kWill:
          state_ = State::kRefuseWill;
          break;
        case kDo:
          state_ = State::kRefuseDo;
          break;
        case kWont:
        case kDont:
          state_ = State::kIgnoreOption;
          break;
        case kIac:
          Append(kIac);
          break;
        default:  // NOP, DM, BRK, AYT, GA and anything undefined
          break;
      }
      return Status::kNeedMore;

    case State::kRefuseWill:
      AppendBytes(answer, {kIac, kDont, byte});
      state_ = State::kData;
      return Status::kNeedMore;

    case State::kRefuseDo:
      AppendBytes(answer, {kIac, kWont, byte});
      state_ = State::kData;
      return Status::kNeedMore;

    case State::kIgnoreOption:
      state_ = State::kData;
      return Status::kNeedMore;

    case State::kSkipOption:
      state_ = State::kInSubnegotiation;
      return Status::kNeedMore;

    case State::kInSubnegotiation:
      if (byte == kIac) state_ = State::kIacInSubnegotiation;
      return Status::kNeedMore;

    case State::kIacInSubnegotiation:
      state_ = byte == kSe ? State::kData : State::kInSubnegotiation;
      return Status::kNeedMore;

    case State::kDiscardUntilIac:
      if (byte == kIac) state_ = State::kDiscardUntilDm;
      return Status::kNeedMore;

    case State::kDiscardUntilDm:
      if (byte == kDm) state_ = State::kData;
      return Status::kNeedMore;
  }
  return Status::kNeedMore;
}

TelnetLineReader::Status TelnetLineReader::Feed(std::string_view bytes, std::size_t& used,
                                                std::string& answer) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Bytes that would only be appended or skipped one by one go in a run;
    // the byte that ends the run goes through the state table.
    switch (state_) {
      case State::kData: {
        const std::size_t end = EndOfPlainData(bytes, at);
        AppendRun(bytes.substr(at, end - at));
        since_line_ += end - at;
        at = end;
        break;
      }
      case State::kInSubnegotiation:
      case State::kDiscardUntilIac: {
        const std::size_t end = NextIac(bytes, at);
        since_line_ += end - at;
        at = end;
        break;
      }
      default:
        break;
    }
    if (at == bytes.size()) break;
    const Status status = Feed(static_cast<std::uint8_t>(bytes[at++]), answer);
    if (status != Status::kNeedMore) {
      used = at;
      return status;
    }
  }
  used = at;
  return Status::kNeedMore;
}

std::string TelnetLineReader::TakeLine() {
  return std::exchange(done_, std::string());
}

bool TelnetLineReader::Pending() const {
  return state_ != State::kData || !line_.empty() || excess_ > 0;
}

void TelnetLineReader::Append(std::uint8_t byte) {
  if (line_.size() < kMaxLineLength) {
    line_.push_back(static_cast<char>(byte));
  } else {
    ++excess_;
  }
}

void TelnetLineReader::AppendRun(std::string_view run) {
  // As Append for each byte: kept up to the bound, counted beyond it.
  const std::size_t kept = std::min(run.size(), kMaxLineLength - line_.size());
  line_.append(run.substr(0, kept));
  excess_ += run.size() - kept;
}

TelnetLineReader::Status TelnetLineReader::Complete() {
  state_ = State::kData;
  if (excess_ > 0) {
    line_.clear();
    excess_ = 0;
    done_.clear();
    return Status::kTooLong;
  }
  done_ = std::move(line_);
  line_.clear();
  since_line_ = 0;
  return Status::kLine;
}

}  // namespace qftp
