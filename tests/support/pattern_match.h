// Whole-text matches of regular expressions, for log lines and replies whose
// times or addresses vary. Compiled here once: every test file that used
// std::regex itself took about three seconds longer to compile.
#pragma once

#include <string_view>

namespace qftp::test {

// True when all of `text` matches the ECMAScript expression `pattern`.
bool MatchesPattern(std::string_view text, std::string_view pattern);

}  // namespace qftp::test
