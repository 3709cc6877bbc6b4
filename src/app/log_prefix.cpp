#include "app/log_prefix.h"

namespace qftp::app {

std::string LogPrefix(const std::string& time, const std::string& address,
                      const std::string& user) {
  std::string prefix = time + " " + address + " ";
  if (user.empty()) return prefix;
  prefix += "user \"";
  for (const char c : user) {
    prefix += c;
    if (c == '"') prefix += '"';
  }
  return prefix + "\" ";
}

std::string GroupedCount(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace qftp::app
