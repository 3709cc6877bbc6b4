/*
 * Compiles the pattern afresh on each call; a malformed one throws std::regex_error.
 */
#include "support/pattern_match.h"

#include <regex>
#include <string>

namespace qftp::test {

bool MatchesPattern(std::string_view text, std::string_view pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(std::string(pattern)));
}

}  // namespace qftp::test
