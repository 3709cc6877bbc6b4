// What the program says on a control connection, and the password its test
// user logs in with, as the session tests expect them byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace qftp::test {

inline constexpr const char* kGreeting = "220 Quenmore FTP Server ready.\r\n";
inline constexpr const char* kNotLoggedIn = "530 Not logged in.\r\n";
inline constexpr const char* kGoodbye = "221 Goodbye.\r\n";
// The text of the refusal a plain login meets where TLS is required.
inline constexpr const char* kTlsFirst =
    "This server requires TLS: send AUTH TLS before logging in.";
inline constexpr const char* kPassword = "Sesame-42";
// The program's log line for a loopback client's connection (a pattern).
inline constexpr std::string_view kConnectedLine = R"(\d\d:\d\d:\d\d 127\.0\.0\.1 connected)";

// The reply to a command the server does not know, as `shown` in it.
inline std::string Unknown(const std::string& shown) {
  return "500 '" + shown + "': command not understood.\r\n";
}

}  // namespace qftp::test
