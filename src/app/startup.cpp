#include "app/startup.h"

#include <charconv>

#include "app/initial_log_lines.h"
#include "platform/host_address.h"
#include "platform/profile_reader.h"

namespace qftp::app {

namespace {

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (failure != std::errc() || stop != end || text.empty() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments,
                                                  std::string& error) {
  ProgramOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--console") {
      options.console = true;
      continue;
    }
    if (argument != "--port" && argument != "--data-port" && argument != "--settings") {
      error = "unknown option: " + argument;
      return std::nullopt;
    }
    if (i + 1 >= arguments.size()) {
      error = argument + " needs a value";
      return std::nullopt;
    }
    const std::string& value = arguments[++i];
    if (argument == "--settings") {
      options.settings_file = value;
      continue;
    }
    if (argument == "--data-port") {
      std::string problem;
      options.data_ports = ParsePassivePorts(value, problem);
      if (!options.data_ports) {
        error = argument + ": not a port or port range: " + value + " (" + problem + ")";
        return std::nullopt;
      }
      continue;
    }
    const std::optional<std::uint16_t> port = ParsePort(value);
    if (!port) {
      error = argument + ": not a port number: " + value;
      return std::nullopt;
    }
    options.port = *port;
  }
  return options;
}

std::string UsageText() {
  return "usage: quenmore-ftp [--console] [--port N] [--data-port N|A-B] [--settings FILE]";
}

std::unique_ptr<DropBoxServer> StartServing(const ProgramOptions& options,
                                            const std::string& executable_path, ActivityLog& log,
                                            const platform::FileSystem& file_system) {
  const std::string program_folder = ProgramFolderOf(executable_path);
  if (const std::optional<std::string> address = platform::LookUpHostAddress()) {
    log.LogAppend(HostAddressLogLine(*address));
  }
  const std::string settings_file =
      options.settings_file.empty() ? SettingsPathBeside(executable_path) : options.settings_file;
  AppSettings settings =
      LoadAppSettings(platform::ProfileFile::Load(settings_file), program_folder);
  // Fixed once, so that nothing that changes the process's current folder
  // can move the storage root.
  settings.DataDir = file_system.AbsolutePath(settings.DataDir);
  if (options.data_ports) settings.PassivePorts = *options.data_ports;

  auto drop_box = std::make_unique<DropBoxServer>(std::move(settings), log, file_system);
  drop_box->engine.DefaultPort = options.port;
  drop_box->Activate();
  return drop_box;
}

}  // namespace qftp::app
