// The fixed texts of the activity log: what it shows before anything is
// logged, and the start-up address line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qftp::app {

// The 10 lines the log starts with: an empty line, the warranty disclaimer
// (seven lines), an empty line, a line about the server.
std::vector<std::string> InitialLogLines();

// The 2 lines that follow them once the settings are read: who may log in
// (any name and password, or any name with the configured password), and an
// empty line.
std::vector<std::string> LoginPolicyLogLines(bool password_required);

// "Your computer IP address is : " followed by `address`; appended at the end
// of the log at start-up.
std::string HostAddressLogLine(std::string_view address);

}  // namespace qftp::app
