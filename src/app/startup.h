// The program's command line and the start-up steps shared by window and
// console mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/drop_box_server.h"
#include "app/passive_settings.h"
#include "platform/files/file_system.h"

namespace qftp::app {

struct ProgramOptions {
  // No window; the activity log goes to standard output.
  bool console = false;
  // Control port.
  std::uint16_t port = 21;
  // Passive data ports ("--data-port N" or "--data-port A-B"); nullopt:
  // the PassivePorts setting.
  std::optional<PassivePortRange> data_ports;
  // The settings file; empty: looked up (LocateSettings).
  std::string settings_file;
  // --help or --version: print that and end without serving.
  bool show_help = false;
  bool show_version = false;
};

// Parses the arguments after the program name. On a mistake returns nullopt
// and sets `error` to a one-line explanation.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments,
                                                  std::string& error);

// The usage text printed after a mistake.
std::string UsageText();

// The text --help prints: the usage line, the options and where the
// settings file is looked for.
std::string HelpText();

// Start-up: the host address line, the settings, the descriptor limit
// raised and the sessions' ceiling sized from it (TotalSessionCap), the
// engine configured from them, then activation (last, so that no session
// sees unset settings).
// Throws SettingsError for an unusable settings value and
// platform::BindError when the control port cannot be bound.
std::unique_ptr<DropBoxServer> StartServing(const ProgramOptions& options,
                                            const std::string& executable_path, ActivityLog& log,
                                            const platform::FileSystem& file_system);

}  // namespace qftp::app
