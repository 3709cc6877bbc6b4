// Which settings file is read, and the storage root it implies when it names
// none, for every combination of existing files and environment that decides
// it.
#include "app/settings_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/files/profile_reader.h"

namespace qftp::app {
namespace {

// Made-up paths; whether one exists is answered from each row's set, not from the disk. The
// program's folder, /opt/q/, is also the storage root expected when the settings come from the
// option, from beside the program or from nowhere.
constexpr const char* kProgram = "/opt/q/quenmore-ftp";
constexpr const char* kBeside = "/opt/q/quenmore-ftp.ini";
// The user file for a home of /home/u, with or without a trailing slash, when XDG_CONFIG_HOME is
// unset, empty or relative.
constexpr const char* kHomeFile = "/home/u/.config/quenmore-ftp/quenmore-ftp.ini";
constexpr const char* kXdgFile = "/cfg/quenmore-ftp/quenmore-ftp.ini";
constexpr const char* kSystemFile = "/etc/quenmore-ftp.ini";

// Inputs first, then the three expected results. The rows fill the fields by position, so
// reordering them here changes what each row means.
struct LocateCase {
  const char* name;
  std::string option;
  std::set<std::string> existing;
  // These three are optional so that a row can tell an unset variable from an empty one.
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  SettingsOrigin origin;
  std::string file;
  // Expected storage root when the settings name none; it ends with a slash in each row.
  std::string data_dir;
};

// The order is option, beside the program, user configuration, system file. The storage root
// follows from where the file was found: the user's data folder for a user file, or that file's
// own folder when neither XDG_DATA_HOME nor HOME is set, and /srv/quenmore-ftp/ for the system
// file. For example, with XDG_CONFIG_HOME=/cfg and just the system file existing, the result is
// kSystemFile and /srv/quenmore-ftp/.
TEST(LocateSettingsTest, TakesTheFirstExistingFileInOrder) {
  const std::optional<std::string> unset;
  const std::vector<LocateCase> cases = {
      {"option wins over every file",
       "/tmp/x.ini",
       {kBeside, kHomeFile, kSystemFile},
       unset,
       unset,
       "/home/u",
       SettingsOrigin::kOption,
       "/tmp/x.ini",
       "/opt/q/"},
      {"option used even when missing",
       "missing.ini",
       {},
       unset,
       unset,
       "/home/u",
       SettingsOrigin::kOption,
       "missing.ini",
       "/opt/q/"},
      {"beside the program first",
       "",
       {kBeside, kHomeFile, kXdgFile, kSystemFile},
       "/cfg",
       unset,
       "/home/u",
       SettingsOrigin::kBesideProgram,
       kBeside,
       "/opt/q/"},
      {"user file under HOME",
       "",
       {kHomeFile, kSystemFile},
       unset,
       unset,
       "/home/u",
       SettingsOrigin::kUserConfig,
       kHomeFile,
       "/home/u/.local/share/quenmore-ftp/"},
      {"HOME with trailing slash",
       "",
       {kHomeFile},
       unset,
       unset,
       "/home/u/",
       SettingsOrigin::kUserConfig,
       kHomeFile,
       "/home/u/.local/share/quenmore-ftp/"},
      {"XDG_CONFIG_HOME replaces ~/.config",
       "",
       {kHomeFile, kXdgFile, kSystemFile},
       "/cfg",
       unset,
       "/home/u",
       SettingsOrigin::kUserConfig,
       kXdgFile,
       "/home/u/.local/share/quenmore-ftp/"},
      {"XDG_DATA_HOME names the data folder",
       "",
       {kXdgFile},
       "/cfg/",
       "/data",
       "/home/u",
       SettingsOrigin::kUserConfig,
       kXdgFile,
       "/data/quenmore-ftp/"},
      {"relative XDG values ignored",
       "",
       {kHomeFile, kXdgFile},
       "cfg",
       "data",
       "/home/u",
       SettingsOrigin::kUserConfig,
       kHomeFile,
       "/home/u/.local/share/quenmore-ftp/"},
      {"empty XDG value ignored",
       "",
       {kHomeFile, kXdgFile},
       "",
       unset,
       "/home/u",
       SettingsOrigin::kUserConfig,
       kHomeFile,
       "/home/u/.local/share/quenmore-ftp/"},
      {"no data base: the settings file's folder",
       "",
       {kXdgFile},
       "/cfg",
       unset,
       unset,
       SettingsOrigin::kUserConfig,
       kXdgFile,
       "/cfg/quenmore-ftp/"},
      {"user file missing: system file",
       "",
       {kSystemFile},
       "/cfg",
       unset,
       "/home/u",
       SettingsOrigin::kSystemConfig,
       kSystemFile,
       "/srv/quenmore-ftp/"},
      {"no HOME and no XDG: system file",
       "",
       {kHomeFile, kXdgFile, kSystemFile},
       unset,
       unset,
       unset,
       SettingsOrigin::kSystemConfig,
       kSystemFile,
       "/srv/quenmore-ftp/"},
      {"empty HOME: system file",
       "",
       {kHomeFile, kSystemFile},
       unset,
       unset,
       "",
       SettingsOrigin::kSystemConfig,
       kSystemFile,
       "/srv/quenmore-ftp/"},
      {"none: as beside the program",
       "",
       {},
       "/cfg",
       "/data",
       "/home/u",
       SettingsOrigin::kNone,
       kBeside,
       "/opt/q/"},
  };
  for (const LocateCase& c : cases) {
    SettingsSearch search;
    search.executable_path = kProgram;
    search.option_file = c.option;
    search.xdg_config_home = c.xdg_config_home;
    search.xdg_data_home = c.xdg_data_home;
    search.home = c.home;
    // Paths in the order they were asked for, started afresh for each row. The lambda below holds
    // it and the row by reference, so both must outlive the LocateSettings call.
    std::vector<std::string> asked;
    search.file_exists = [&](const std::string& path) {
      asked.push_back(path);
      return c.existing.count(path) > 0;
    };
    const SettingsLocation got = LocateSettings(search);
    EXPECT_EQ(got.origin, c.origin) << c.name;
    EXPECT_EQ(got.file, c.file) << c.name;
    EXPECT_EQ(got.default_data_dir, c.data_dir) << c.name;
    // Never a look beyond the file taken.
    if (!asked.empty() && c.origin != SettingsOrigin::kNone) {
      // A search that stops at its first hit has that hit as its last question. Rows without any
      // question are skipped, since an option file may be taken unasked, and so is kNone, where
      // the reported file is a fallback that was not found.
      EXPECT_EQ(asked.back(), c.file) << c.name;
    }
  }
}

// An empty DataDir counts as absent, so the first two rows both get the default root. A named
// folder wins and gains a trailing slash: /var/drop becomes /var/drop/.
TEST(LocateSettingsTest, DefaultStorageRootAppliesOnlyWithoutDataDir) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "/srv/quenmore-ftp/"},
      {"[AppSettings]\nDataDir=\n", "/srv/quenmore-ftp/"},
      {"[AppSettings]\nDataDir=/var/drop\n", "/var/drop/"},
  };
  for (const auto& c : cases) {
    // The program folder and the default root are passed as different paths, so a mix-up of the
    // two would show in the checks below.
    const AppSettings settings =
        LoadAppSettings(platform::ProfileFile::FromText(c.text), "/usr/bin/", kSystemDataDir);
    EXPECT_EQ(settings.DataDir, c.expected) << c.text;
    // The program folder stays as passed in, whichever storage root was chosen.
    EXPECT_EQ(settings.ProgramFolder, "/usr/bin/") << c.text;
  }
}

}  // namespace
}  // namespace qftp::app
