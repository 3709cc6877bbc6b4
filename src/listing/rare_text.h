// A string field that most items leave empty: one pointer wide while empty,
// so that a listing of many entries does not pay a whole string for each
// field nobody sets. Reads like a const std::string; assigning an empty
// text releases the storage.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qftp {

class RareText {
 public:
  RareText() = default;
  RareText(std::string_view text) { Assign(text); }    // NOLINT: reads as a string
  RareText(const std::string& text) { Assign(text); }  // NOLINT
  RareText(const char* text) { Assign(text); }         // NOLINT
  RareText(const RareText& other) { Assign(other.str()); }
  RareText& operator=(const RareText& other) {
    if (this != &other) Assign(other.str());
    return *this;
  }
  RareText(RareText&&) noexcept = default;
  RareText& operator=(RareText&&) noexcept = default;
  RareText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  RareText& operator=(const std::string& text) { return *this = std::string_view(text); }
  RareText& operator=(const char* text) { return *this = std::string_view(text); }

  const std::string& str() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as a string
  bool empty() const { return !text_; }
  std::size_t size() const { return text_ ? text_->size() : 0; }

  friend bool operator==(const RareText& a, std::string_view b) { return a.str() == b; }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  void Assign(std::string_view text) {
    if (text.empty()) {
      text_.reset();
    } else if (text_) {
      text_->assign(text);
    } else {
      text_ = std::make_unique<std::string>(text);
    }
  }

  std::unique_ptr<std::string> text_;
};

}  // namespace qftp
