// The command line: --data-port takes a port or a range; a mistake is
// reported with the option named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"

namespace qftp::app {
namespace {

// One row of the table: the command line and what parsing it must give. A non-empty error marks a
// row that must be refused, and ports is then not compared. An empty error with nullopt ports
// means a valid command line without the option.
struct OptionsCase {
  std::vector<std::string> arguments;
  std::optional<PassivePortRange> ports;  // nullopt with an error: refused
  std::string error;
};

// A single port becomes a range of one, so 2121 gives 2121 to 2121. Port 0 is accepted alone but
// refused inside a range such as 0-10.
TEST(ProgramOptionsTest, DataPortTakesAPortOrARange) {
  const std::vector<OptionsCase> cases = {
      {{}, std::nullopt, ""},
      {{"--data-port", "2121"}, PassivePortRange{2121, 2121}, ""},
      {{"--data-port", "0"}, PassivePortRange{0, 0}, ""},
      {{"--data-port", "50020-50119"}, PassivePortRange{50020, 50119}, ""},
      {{"--data-port", "50119-50020"},
       std::nullopt,
       "--data-port: not a port or port range: 50119-50020 (the first port is above the last)"},
      {{"--data-port", "70000"},
       std::nullopt,
       "--data-port: not a port or port range: 70000 (ports are 1 to 65535)"},
      {{"--data-port", "0-10"},
       std::nullopt,
       "--data-port: not a port or port range: 0-10 (a range's ports are 1 to 65535)"},
      {{"--data-port", "x"},
       std::nullopt,
       "--data-port: not a port or port range: x (expected a port N or a range A-B)"},
      {{"--data-port"}, std::nullopt, "--data-port needs a value"},
  };
  for (const OptionsCase& c : cases) {
    // The last argument labels a failure; back() on an empty vector is undefined, hence the
    // separate label.
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
    std::string error;
    const std::optional<ProgramOptions> options = ParseProgramOptions(c.arguments, error);
    if (!c.error.empty()) {
      EXPECT_FALSE(options.has_value()) << shown;
      EXPECT_EQ(error, c.error) << shown;
      continue;
    }
    // Asserted, not expected, because the next line dereferences the optional.
    ASSERT_TRUE(options.has_value()) << shown << ": " << error;
    EXPECT_EQ(options->data_ports, c.ports) << shown;
  }
}

}  // namespace
}  // namespace qftp::app
