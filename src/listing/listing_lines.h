// The text lines of one listing, held as the bytes the data connection sends:
// every line followed by CR LF, all in one growing text, with the end of each
// line recorded. A folder of many entries then costs one text and one table
// of positions instead of one string per line, and the sender writes the text
// as it stands.
//
// A line may hold any bytes, CR and LF included (a host name may have them):
// lines are told apart by the recorded ends, never by searching the text.
// Not thread-safe; a listing belongs to one session thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qftp {

class TListingLines {
 public:
  // Number of lines.
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }

  // Line `index` without its line end. REQUIRES: index < size().
  std::string_view operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin - kLineEnd.size());
  }

  // The bytes of lines [first, last), line ends included. REQUIRES:
  // first <= last <= size().
  std::string_view Bytes(std::size_t first, std::size_t last) const {
    const std::size_t begin = first == 0 ? 0 : ends_[first - 1];
    const std::size_t end = last == 0 ? 0 : ends_[last - 1];
    return std::string_view(text_).substr(begin, end - begin);
  }
  // Every line with its line end.
  std::string_view Bytes() const { return text_; }

  // Appends `line` (without a line end).
  void push_back(std::string_view line) {
    text_ += line;
    EndLine();
  }

  // Appends one line that `write(std::string& text)` appends to the text
  // (without a line end): a writer formats straight into the listing.
  template <typename Write>
  void AddLine(Write&& write) {
    write(text_);
    EndLine();
  }

  // Makes room for `lines` more lines of `bytes` more bytes in all, line
  // ends included, so that a large listing does not regrow as it goes.
  void Reserve(std::size_t lines, std::size_t bytes) {
    ends_.reserve(ends_.size() + lines);
    text_.reserve(text_.size() + bytes);
  }

  void clear() {
    text_.clear();
    ends_.clear();
  }

  // The lines as separate strings, for the few callers that need them so
  // (replies on the control connection).
  std::vector<std::string> ToStrings() const {
    std::vector<std::string> lines;
    lines.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) lines.emplace_back((*this)[i]);
    return lines;
  }

  static constexpr std::string_view kLineEnd = "\r\n";

 private:
  void EndLine() {
    text_ += kLineEnd;
    ends_.push_back(text_.size());
  }

  std::string text_;
  // Position just past each line's end in text_.
  std::vector<std::size_t> ends_;
};

}  // namespace qftp
