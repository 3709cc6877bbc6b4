// The lines of a LogFile copy without the date each one starts with
// ("2026-12-18 "); a line without one comes back marked, so that the
// comparison with the window's lines fails on it.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace qftp::test {

inline std::vector<std::string> UndatedLogFileLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const bool dated = line.size() >= 11 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                       std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[9]));
    lines.push_back(dated ? line.substr(11) : "no date: " + line);
  }
  return lines;
}

}  // namespace qftp::test
