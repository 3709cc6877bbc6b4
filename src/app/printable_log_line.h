// Log lines carry text chosen by clients (file and folder names). Before a
// line reaches a terminal or the log box, control characters are replaced so
// that a name can neither split a line nor send escape sequences to a
// terminal.
#pragma once

#include <string>

namespace qftp::app {

// `line` with every byte below 0x20 and 0x7F (DEL) replaced by "?". Other
// bytes, UTF-8 sequences included, pass unchanged.
std::string PrintableLogLine(std::string line);

}  // namespace qftp::app
