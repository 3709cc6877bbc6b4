/*
 * Turns an OPTS MLST fact list into a bit set, then writes the reply from that set, so names come
 * out once each and in table order, however the client wrote them.
 */
#include "listing/mlst_facts.h"

#include "text/ascii.h"

namespace qftp {

TMlstOptsResult SelectMlstFacts(std::string_view options, std::uint16_t offer) {
  TMlstOptsResult result;
  if (options.find(' ') != std::string_view::npos) return result;
  result.Valid = true;
  std::string_view rest = Trim(options);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view piece = rest.substr(0, end);
    for (const TMlstFactInfo& fact : kMlstFactTable) {
      if (EqualsIgnoreCase(piece, fact.Name) && (fact.Offer == 0 || (offer & fact.Offer))) {
        result.Facts |= fact.Bit;
      }
    }
    // The last piece has no ";" after it; npos + 1 would wrap to 0 and read it forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string text = "MLST OPTS ";
  for (const TMlstFactInfo& fact : kMlstFactTable) {
    if ((result.Facts & fact.Bit) == 0) continue;
    text += fact.Name;
    if (fact.Bit != mlsFactWin32Ea) text += ';';
  }
  result.ReplyText = std::string(Trim(text));
  return result;
}

}  // namespace qftp
