#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/collation.h"
#include "platform/text_encoding.h"

namespace qftp::platform {

int CollateNames(const char* a, const char* b) {
  const std::wstring wide_a = WideFromUtf8(std::string_view(a, std::strlen(a)));
  const std::wstring wide_b = WideFromUtf8(std::string_view(b, std::strlen(b)));
  const int order = ::CompareStringEx(LOCALE_NAME_USER_DEFAULT, 0, wide_a.c_str(), -1,
                                      wide_b.c_str(), -1, nullptr, nullptr, 0);
  // 0 is a failure (never expected for valid arguments): fall back to a
  // stable order rather than calling different names equal.
  if (order == 0) return std::strcmp(a, b);
  return order - CSTR_EQUAL;
}

bool CollationIsByteOrder() {
  return false;
}

}  // namespace qftp::platform
