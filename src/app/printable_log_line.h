// Log lines carry text chosen by clients (file and folder names). Before a
// line reaches a terminal or the log box, the characters that could split
// it, send escape sequences to a terminal or reorder what is shown are
// replaced, so that a name can neither forge a line nor disguise one.
#pragma once

#include <string>

namespace qftp::app {

// `line` with each of these replaced by one "?":
//   - bytes below 0x20 and 0x7F (DEL);
//   - bytes 0x80 to 0x9F that are not part of a well-formed UTF-8 sequence
//     (C1 controls in single-byte character sets);
//   - the UTF-8 sequences of U+0080 to U+009F (C1 controls), U+2028 and
//     U+2029 (line and paragraph separators), U+202A to U+202E and U+2066 to
//     U+2069 (bidirectional embeddings, overrides and isolates).
// Everything else passes unchanged: other UTF-8 ("ü", "日本") and stray bytes
// from 0xA0 up (Latin-1 names).
std::string PrintableLogLine(const std::string& line);

}  // namespace qftp::app
