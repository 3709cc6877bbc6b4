/*
 * Cuts a listing argument at its first blank and rebuilds the known switch letters in a fixed
 * order, so "-Tal" and "-laT" give the same result.
 */
#include "listing/list_switches.h"

namespace qftp {

TListArgument SplitListArgument(std::string_view text) {
  if (text.empty() || text.front() != '-') return {"", std::string(text)};
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {std::string(text), ""};
  // Drops just the one blank; a second one stays as the path's first character.
  return {std::string(text.substr(0, blank)), std::string(text.substr(blank + 1))};
}

std::string ListingSwitches(std::string_view switch_word, bool unix_options_allowed) {
  const auto has = [switch_word](char letter) {
    return switch_word.find(letter) != std::string_view::npos;
  };
  std::string switches;
  if (has('l')) switches += 'l';
  if (unix_options_allowed) {
    if (has('a')) switches += 'a';
    if (has('T')) switches += 'T';
  }
  return switches;
}

}  // namespace qftp
