#include "listing/mlst_facts.h"

#include "listing/ascii_case.h"

namespace qftp {

namespace {

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

TMlstOptsResult SelectMlstFacts(std::string_view options, std::uint16_t offer) {
  TMlstOptsResult result;
  if (options.find(' ') != std::string_view::npos) return result;
  result.Valid = true;
  std::string_view rest = Trim(options);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view piece = rest.substr(0, end);
    for (const TMlstFactInfo& fact : kMlstFactTable) {
      if (EqualsIgnoringAsciiCase(piece, fact.Name) && (fact.Offer == 0 || (offer & fact.Offer))) {
        result.Facts |= fact.Bit;
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string text = "MLST OPTS ";
  for (const TMlstFactInfo& fact : kMlstFactTable) {
    if ((result.Facts & fact.Bit) == 0) continue;
    text += fact.Name;
    if (fact.Bit != kFactWin32Ea) text += ';';
  }
  result.ReplyText = std::string(Trim(text));
  return result;
}

}  // namespace qftp
