#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "platform/files/collation.h"
#include "platform/files/text_encoding.h"

namespace qftp::platform {

namespace {

// A name in UTF-16 for one comparison. Sorting a large folder compares
// names many times over, so the usual short name is converted into a buffer
// of its own instead of a fresh string each time.
class WideName {
 public:
  explicit WideName(const char* name) {
    const std::size_t length = std::strlen(name);
    int written = 0;
    if (length < kShort) {
      // Invalid UTF-8 becomes U+FFFD, as WideFromUtf8 does; each byte gives
      // at most one UTF-16 unit, so the buffer always suffices.
      written = ::MultiByteToWideChar(CP_UTF8, 0, name, static_cast<int>(length), buffer_.data(),
                                      static_cast<int>(buffer_.size()));
    }
    if (length == 0 || written > 0) {
      text_ = buffer_.data();
      length_ = written;
    } else {
      long_ = WideFromUtf8(std::string_view(name, length));
      text_ = long_.c_str();
      length_ = static_cast<int>(std::min<std::size_t>(long_.size(), INT_MAX));
    }
  }
  WideName(const WideName&) = delete;
  WideName& operator=(const WideName&) = delete;

  const wchar_t* text() const { return text_; }
  int length() const { return length_; }

 private:
  static constexpr std::size_t kShort = 256;
  std::array<wchar_t, kShort> buffer_{};
  std::wstring long_;
  const wchar_t* text_ = nullptr;
  int length_ = 0;
};

}  // namespace

int CollateNames(const char* a, const char* b) {
  const WideName wide_a(a);
  const WideName wide_b(b);
  // No flags: letter case counts, and the user's locale decides the rest.
  const int order = ::CompareStringEx(LOCALE_NAME_USER_DEFAULT, 0, wide_a.text(), wide_a.length(),
                                      wide_b.text(), wide_b.length(), nullptr, nullptr, 0);
  // 0 is a failure (never expected for valid arguments): fall back to a
  // stable order rather than calling different names equal.
  if (order == 0) return std::strcmp(a, b);
  return order - CSTR_EQUAL;
}

bool CollationIsByteOrder() {
  return false;
}

}  // namespace qftp::platform
