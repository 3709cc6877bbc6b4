// What starts every event line of the activity log: when, from which address
// and, once known, as which user. One form for every line, so that a reader
// (or a script) finds who did what the same way in each.
#pragma once

#include <cstddef>
#include <string>

namespace qftp::app {

// "12:00:01 192.0.2.9 " or, with a user name, "12:00:01 192.0.2.9 user
// "bob" ". The name is quoted with inner quotes doubled: a client chooses
// it, and it must not pass for the text that follows.
std::string LogPrefix(const std::string& time, const std::string& address,
                      const std::string& user = "");

// `count` with a comma between groups of three digits: "1,234".
std::string GroupedCount(std::size_t count);

}  // namespace qftp::app
