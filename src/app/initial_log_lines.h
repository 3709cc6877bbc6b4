// The fixed texts of the activity log: what it shows before anything is
// logged, and the start-up address line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qftp::app {

// The 12 lines the log starts with: an empty line, the warranty disclaimer
// (seven lines), an empty line, two lines about the server, an empty line.
std::vector<std::string> InitialLogLines();

// "Your computer IP address is : " followed by `address`; appended at the end
// of the log at start-up.
std::string HostAddressLogLine(std::string_view address);

}  // namespace qftp::app
