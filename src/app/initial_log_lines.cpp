#include "app/initial_log_lines.h"

namespace qftp::app {

std::vector<std::string> InitialLogLines() {
  return {
      "",
      "Quenmore does not guarantee that its software",
      "products are free from defects. This software is",
      "provided as is; you use it at your own risk.",
      "Quenmore accepts no liability for direct, indirect,",
      "special, incidental or consequential damages from",
      "the use, misuse or inability to use this software,",
      "even if advised that such damages were possible.",
      "",
      "The FTP server is already active  connection to port 21.",
  };
}

std::vector<std::string> LoginPolicyLogLines(bool password_required) {
  // The password itself is never shown: the log may be on a shared screen.
  return {
      password_required ? "Every user needs the configured password; anonymous login is off."
                        : "The server will accept any combination of usernames / passwords.",
      "",
  };
}

std::string HostAddressLogLine(std::string_view address) {
  return "Your computer IP address is : " + std::string(address);
}

}  // namespace qftp::app
