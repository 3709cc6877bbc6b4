#include "app/printable_log_line.h"

namespace qftp::app {

std::string PrintableLogLine(std::string line) {
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return line;
}

}  // namespace qftp::app
