/*
 * Reads the command line and brings the server up. ParseProgramOptions turns the arguments into
 * ProgramOptions; StartServing then finds and loads the settings file, lets --data-port override
 * it, fixes relative paths, prepares TLS when it is on, and builds and activates the server. The
 * settings are moved into the server, so each adjustment to them has to come before that, and
 * later steps read them back through the server.
 */
#include "app/startup.h"

#include "app/initial_log_lines.h"
#include "app/session_caps.h"
#include "app/settings_location.h"
#include "app/tls_setup.h"
#include "platform/files/profile_reader.h"
#include "platform/net/host_address.h"
#include "platform/process/descriptor_limit.h"
#include "platform/process/environment.h"
#include "text/decimal.h"

namespace qftp::app {

namespace {

// Unlike ImplicitTLSPort, 0 is accepted here. The upper bound is needed because the cast would
// silently cut a larger number: 65536 would become 0.
std::optional<std::uint16_t> ParsePort(const std::string& text) {
  const std::optional<std::uint64_t> value = ParseDigits(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

// Stops at the first mistake, and `error` is written only then. --help and --version merely set a
// flag, so a bad argument after them is still reported. When an option is repeated, the last value
// counts.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments,
                                                  std::string& error) {
  ProgramOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--console") {
      options.console = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.show_help = true;
      continue;
    }
    if (argument == "--version") {
      options.show_version = true;
      continue;
    }
    // Unknown words are rejected before the value check, so that a misspelt last argument is
    // called unknown and not said to lack a value. Past this point the argument is one of the
    // three that take a value.
    if (argument != "--port" && argument != "--data-port" && argument != "--settings") {
      error = "unknown option: " + argument;
      return std::nullopt;
    }
    if (i + 1 >= arguments.size()) {
      error = argument + " needs a value";
      return std::nullopt;
    }
    // The increment steps over the value, so the loop does not read it as an option. It is taken
    // whatever it looks like: after --settings, even "--console" is a file name.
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
    // Only --port is left by now; the other two options have continued the loop.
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
  return "usage: quenmore-ftp [--console] [--port N] [--data-port N|A-B] [--settings FILE]\n"
         "       quenmore-ftp --help | --version";
}

// Repeats the options of ParseProgramOptions, the default ports and the search order of
// LocateSettings, so a change to any of them has to be made here too.
std::string HelpText() {
  return UsageText() +
         "\n\n"
         "A desktop FTP drop box: serves FTP and shows its activity log in a window.\n"
         "\n"
         "  --console          no window; the activity log goes to standard output\n"
         "                     (also when no display can be opened)\n"
         "  --port N           control port (default 21)\n"
         "  --data-port N|A-B  passive data port or port range (default 50020)\n"
         "  --settings FILE    read this settings file\n"
         "  --help             show this text and end\n"
         "  --version          show the version and end\n"
         "\n"
         "Without --settings the first existing file of these is read:\n"
         "  the program's name with .ini, beside the program\n"
         "  $XDG_CONFIG_HOME/quenmore-ftp/quenmore-ftp.ini (default ~/.config/...)\n"
         "  /etc/quenmore-ftp.ini\n"
         "\n"
         "SIGINT and SIGTERM stop the server; the program then exits 0.\n"
         "See quenmore-ftp(1).";
}

std::unique_ptr<DropBoxServer> StartServing(const ProgramOptions& options,
                                            const std::string& executable_path, ActivityLog& log,
                                            const platform::FileSystem& file_system) {
  const std::string program_folder = ProgramFolderOf(executable_path);
  // Looked up once for two uses: a name in a self-signed certificate and the host address line in
  // the log. Without an address both are left out.
  const std::optional<std::string> address = platform::LookUpHostAddress();
  SettingsSearch search;
  search.executable_path = executable_path;
  search.option_file = options.settings_file;
  search.xdg_config_home = platform::EnvironmentValue("XDG_CONFIG_HOME");
  search.xdg_data_home = platform::EnvironmentValue("XDG_DATA_HOME");
  search.home = platform::EnvironmentValue("HOME");
  // Capturing by reference is enough, as `search` is local and file_system outlives this call.
  search.file_exists = [&file_system](const std::string& path) {
    return file_system.FileExists(path);
  };
  const SettingsLocation location = LocateSettings(search);
  // Throws SettingsError for an unusable value, at a point where no folder has been made and no
  // port bound.
  AppSettings settings = LoadAppSettings(platform::ProfileFile::Load(location.file), program_folder,
                                         location.default_data_dir);
  // The user's data folder is the program's own choice, not the user's, so
  // the program makes it rather than refusing every upload into a folder
  // nobody created. A DataDir the user named is taken as it stands.
  if (location.origin == SettingsOrigin::kUserConfig &&
      settings.DataDir == location.default_data_dir) {
    // An unset DataDir compares equal because default_data_dir already ends with "/" and comes
    // back from the load unchanged. The test therefore has to run before AbsolutePath may rewrite
    // DataDir.
    file_system.CreateFolderWithParents(settings.DataDir);
  }
  // Fixed once, so that nothing that changes the process's current folder
  // can move the storage root.
  settings.DataDir = file_system.AbsolutePath(settings.DataDir);
  // Applied after the load so that the command line wins. The file's PassivePorts has been parsed
  // by then, so a bad value there stops the start even when --data-port is given.
  if (options.data_ports) settings.PassivePorts = *options.data_ports;
  settings.LogFile = PathBesideSettings(location.file, settings.LogFile);
  // Raised first, so that the sessions' ceiling follows what the process
  // may really hold, not the 1,024 a shell commonly starts it with.
  settings.MaxSessions = TotalSessionCap(platform::RaiseDescriptorLimit());

  // Stays null while TLS is off, which the server is handed as it is and the fingerprint line
  // below tests for.
  std::shared_ptr<const platform::TlsServerContext> tls;
  if (settings.Tls != TlsMode::kOff) {
    // Made relative to the settings file before LoadTlsContext, which uses both paths as given.
    // Empty ones stay empty and so still ask for the self-signed pair.
    settings.TlsCertificate = PathBesideSettings(location.file, settings.TlsCertificate);
    settings.TlsKey = PathBesideSettings(location.file, settings.TlsKey);
    // The names clients reach this machine by: its host name, its address as
    // the log shows it, and the loopback ones.
    std::vector<std::string> names;
    if (const auto host_name = platform::LookUpHostName()) names.push_back(*host_name);
    if (address) names.push_back(*address);
    names.insert(names.end(), {"localhost", "127.0.0.1", "::1"});
    tls = LoadTlsContext(settings, location.file, file_system, names);
  }

  // `settings` is moved from here on and must not be read again. `tls` is passed without a move
  // because the fingerprint line still needs it.
  auto drop_box = std::make_unique<DropBoxServer>(std::move(settings), log, file_system, tls);
  // Through the server's log, so that LogFile gets them too.
  for (std::string& line : LoginPolicyLogLines(!drop_box->Settings().Password.empty())) {
    drop_box->Log().LogAppend(std::move(line));
  }
  if (address) drop_box->Log().LogAppend(HostAddressLogLine(*address));
  if (tls) drop_box->Log().LogAppend(FingerprintLogLine(*tls));
  // --port goes straight to the engine, not through the settings, and has to be there before
  // Activate binds the control port.
  drop_box->engine.DefaultPort = options.port;
  // If this throws, the unique_ptr destroys the server on the way out and the caller gets none.
  drop_box->Activate();
  return drop_box;
}

}  // namespace qftp::app
