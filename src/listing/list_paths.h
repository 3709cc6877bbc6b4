// Path text helpers for listing names. Item names may be relative paths; both
// "/" and "\" count as separators. Results are views into the argument, so
// they live only as long as the text they were taken from.
#pragma once

#include <string_view>

namespace qftp {

// The text after the last separator, or the whole text when there is none.
std::string_view FinalComponent(std::string_view path);

// The text before the last separator (without it), or "" when there is none.
std::string_view ParentPath(std::string_view path);

// The text with one leading "/" removed and then one leading "\" removed.
std::string_view StripLeadingSeparators(std::string_view path);

// True when the final component of the stripped text is "." or "..".
bool IsDotName(std::string_view path);

}  // namespace qftp
