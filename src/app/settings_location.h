// Which settings file the program reads, and where uploads go when that file
// names no storage folder. A program run from where it was built keeps its
// settings file beside it; an installed program's folder is not writable, so
// it falls back to the user's configuration folder and then to the system's.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qftp::app {

// The system-wide settings file an installed program falls back to.
inline constexpr const char* kSystemSettingsFile = "/etc/quenmore-ftp.ini";
// The storage root for the system-wide settings file (created by the package).
inline constexpr const char* kSystemDataDir = "/srv/quenmore-ftp/";
// The name of the program's folder below the user's configuration and data
// folders.
inline constexpr const char* kUserFolderName = "quenmore-ftp";

// Where a settings file was found.
enum class SettingsOrigin {
  kOption,         // --settings FILE (used whether it exists or not)
  kBesideProgram,  // the program's name with ".ini", beside it
  kUserConfig,     // $XDG_CONFIG_HOME/quenmore-ftp/quenmore-ftp.ini
  kSystemConfig,   // /etc/quenmore-ftp.ini
  kNone,           // none of them exists: every key reads as empty
};

// What the look-up depends on, gathered at start-up so that the rule itself
// stays a pure function.
struct SettingsSearch {
  // The running program file's full path.
  std::string executable_path;
  // The file named by --settings; empty: none.
  std::string option_file;
  // $XDG_CONFIG_HOME, $XDG_DATA_HOME and $HOME; nullopt when not set.
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  // Whether a regular file exists at a path.
  std::function<bool(const std::string&)> file_exists;
};

struct SettingsLocation {
  SettingsOrigin origin = SettingsOrigin::kNone;
  // The file to read; for kNone the (missing) file beside the program.
  std::string file;
  // The storage root when the file has no DataDir; always ends with "/".
  // The program's folder for kOption, kBesideProgram and kNone (as a program
  // that was never installed always behaved); the user's data folder
  // ($XDG_DATA_HOME/quenmore-ftp/, by default ~/.local/share/quenmore-ftp/)
  // for kUserConfig (start-up makes it when missing); kSystemDataDir for
  // kSystemConfig (the package makes it).
  std::string default_data_dir;
};

// The first of: the --settings file; the file beside the program; the user's
// file (skipped when neither an absolute $XDG_CONFIG_HOME nor $HOME is
// known); the system file. A relative $XDG_CONFIG_HOME or $XDG_DATA_HOME is
// ignored, as the base-directory convention asks.
SettingsLocation LocateSettings(const SettingsSearch& search);

}  // namespace qftp::app
