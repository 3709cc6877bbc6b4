// Small ASCII text helpers shared by the command layers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qftp {

// Letter case of a to z only: command words and protocol keywords are ASCII.
char AsciiUpper(char c);
char AsciiLower(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// Blanks (and other control characters up to blank) removed at both ends.
std::string_view Trim(std::string_view text);
// One left-to-right pass replacing every non-overlapping `from` by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// The lines joined by CR LF (to set a reply's text from another's lines).
std::string JoinCrLf(const std::vector<std::string>& lines);

}  // namespace qftp
