// Reply objects: code handling, text splitting and the RFC 959 wire lines.
#include "control/reply.h"

#include <charconv>

#include "control/errors.h"

namespace qftp {

namespace {

// The integer conversion replies have always used: leading blanks and zeros
// are accepted (" 220" and "0220" are 220), anything after the digits is not.
int ParseCode(const std::string& code) {
  std::size_t pos = code.find_first_not_of(" \t");
  if (pos == std::string::npos) return 0;
  // from_chars takes no plus sign, so one is skipped here; "+-5" keeps its plus and therefore
  // parses as 0 instead of -5.
  if (code[pos] == '+' && pos + 1 < code.size() && code[pos + 1] != '-') ++pos;
  const char* first = code.data() + pos;
  const char* last = code.data() + code.size();
  if (first == last) return 0;
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Overflow and trailing characters both give 0, so "220 " with a blank at its end is not 220.
  if (error != std::errc() || end != last) return 0;
  return value;
}

// True for an empty string too. The cast keeps bytes above 127 from comparing as negative where
// char is signed, which would make them count as blank.
bool IsBlankAfterTrim(const std::string& code) {
  for (char c : code) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

// Middle lines of a multi-line reply either repeat "code-" or, indented, carry
// no code at all; the first line always has "code-" and the last "code ".
std::vector<std::string> RfcLines(int numeric_code, const std::vector<std::string>& text,
                                  bool indent_mid_lines) {
  if (numeric_code < 1) return text;
  const std::string code = std::to_string(numeric_code);
  // A code without text goes out bare, with no space after it.
  if (text.empty()) return {code};
  std::vector<std::string> lines;
  lines.reserve(text.size());
  const std::size_t last = text.size() - 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Testing for the last line first gives a one-line reply the "code " form. With code 211 and
    // lines a, b, c the result is "211-a", "211-b", "211 c"; indenting turns the middle one into "
    // b".
    if (i == last) {
      lines.push_back(code + " " + text[i]);
    } else if (indent_mid_lines && i > 0) {
      lines.push_back(" " + text[i]);
    } else {
      lines.push_back(code + "-" + text[i]);
    }
  }
  return lines;
}

}  // namespace

std::vector<std::string> SplitTextLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // CR LF is consumed as one break, so "a\r\n\r\nb" gives "a", "" and "b" rather than extra
    // empty lines.
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinWireLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

// --- TReply ---

TReply::TReply(const TReplies* reply_texts) : reply_texts_(reply_texts) {}

void TReply::SetCode(const std::string& code) {
  if (code == code_) return;
  if (!CodeIsValid(code)) throw EngineError("Reply Code is not valid: " + code);
  if (owner_ != nullptr && owner_->Find(code, this) != nullptr) {
    throw EngineError("Reply already exists for " + code);
  }
  // Both checks come before this, so a refused code leaves the reply untouched. Reset is virtual
  // and also drops the text, which is why callers set the code first and the text afterwards.
  Reset();
  code_ = code;
}

void TReply::SetNumericCode(int code) {
  // Zero becomes the string "0", which is neither blank nor within 100..999, so RFC and FTP
  // replies throw on it.
  SetCode(std::to_string(code));
}

int TReply::NumericCode() const {
  return ParseCode(code_);
}

void TReply::SetText(std::string_view text) {
  text_ = SplitTextLines(text);
}

void TReply::SetCodeAndText(int code, std::string_view text) {
  SetNumericCode(code);
  SetText(text);
}

void TReply::SetCodeAndText(const std::string& code, std::string_view text) {
  SetCode(code);
  SetText(text);
}

void TReply::Reset() {
  code_.clear();
  text_.clear();
}

bool TReply::CodeIsValid(const std::string&) const {
  return true;
}

bool TReply::HasReply() const {
  return !code_.empty();
}

std::vector<std::string> TReply::WireLines() const {
  return {};
}

void TReply::FillText() {
  if (reply_texts_ != nullptr) reply_texts_->FillText(*this);
}

void TReply::CopyFrom(const TReply& source) {
  if (&source == this) return;
  // Between RFC replies the code travels as a number, so an empty source
  // code arrives as "0" and is refused.
  if (ClassLevel() >= 1 && source.ClassLevel() >= 1) {
    // Going through the number also normalises the code: " 220" in the source is stored as "220".
    SetNumericCode(source.NumericCode());
  } else {
    SetCode(source.code_);
  }
  text_ = source.text_;
}

// --- TReplyRFC ---

bool TReplyRFC::CodeIsValid(const std::string& code) const {
  const int value = ParseCode(code);
  return (value >= 100 && value <= 999) || IsBlankAfterTrim(code);
}

bool TReplyRFC::HasReply() const {
  return NumericCode() >= 1 || !Text().empty();
}

std::vector<std::string> TReplyRFC::WireLines() const {
  return RfcLines(NumericCode(), Text(), false);
}

// --- TReplyFTP ---

void TReplyFTP::Reset() {
  TReplyRFC::Reset();
  // SetCode reaches this through the virtual call, so changing the code of an indented reply
  // returns it to the normal format.
  ReplyFormat = TReplyRFCFormat::rfNormal;
}

std::vector<std::string> TReplyFTP::WireLines() const {
  return RfcLines(NumericCode(), Text(), ReplyFormat == TReplyRFCFormat::rfIndentMidLines);
}

void TReplyFTP::CopyFrom(const TReply& source) {
  const auto* ftp = dynamic_cast<const TReplyFTP*>(&source);
  // A source without a format leaves this reply's own in place when the code string stays the
  // same; a changed code resets it.
  if (ftp == nullptr) {
    TReplyRFC::CopyFrom(source);
    return;
  }
  if (ftp == this) return;
  // Must precede the format and text, since a new code resets both.
  SetNumericCode(ftp->NumericCode());
  ReplyFormat = ftp->ReplyFormat;
  Text() = ftp->Text();
}

}  // namespace qftp
