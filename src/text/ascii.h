// ASCII text helpers shared by every layer. Only the letters A-Z and a-z have
// case here: command words and protocol keywords are ASCII, and names are
// byte strings (UTF-8 on this host) whose bytes above 0x7F compare as they
// are.
#pragma once

#include <string>
#include <string_view>

namespace qftp {

char AsciiUpper(char c);
char AsciiLower(char c);
// `text` with a-z turned into A-Z, or A-Z into a-z.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// True when `a` and `b` are equal once A-Z and a-z are taken as the same.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// True when `text` holds at least one of a-z.
bool HasAsciiLowercase(std::string_view text);
// Blanks (and other control characters up to blank) removed at both ends.
std::string_view Trim(std::string_view text);

}  // namespace qftp
