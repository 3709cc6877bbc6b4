// Whole-string edits shared by the engine and the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qftp {

// One left-to-right pass replacing every non-overlapping `from` by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The lines joined by CR LF (to set a reply's text from another's lines).
std::string JoinCrLf(const std::vector<std::string>& lines);

}  // namespace qftp
