// Letter-case helpers for listing names. Only the ASCII letters A-Z and a-z
// have case here: names are byte strings (UTF-8 on this host) and bytes above
// 0x7F are compared as they are.
#pragma once

#include <string>
#include <string_view>

namespace qftp {

inline char AsciiLowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z turned into a-z.
std::string AsciiLower(std::string_view text);

// True when `text` holds at least one of a-z.
bool HasAsciiLowercase(std::string_view text);

// True when `a` and `b` are equal once A-Z and a-z are taken as the same.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace qftp
