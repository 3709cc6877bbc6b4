/*
 * Decides which settings file is read and which storage folder goes with it. LocateSettings tries
 * the candidates in a fixed order and returns at the first that applies. It asks about files only
 * through the caller's file_exists, which must therefore be set unless --settings names a file.
 */
#include "app/settings_location.h"

#include "app/settings.h"
#include "platform/files/local_paths.h"

namespace qftp::app {
namespace {

// An unset variable counts as not absolute, so BaseFolder goes on to $HOME in both cases.
bool IsAbsolute(const std::optional<std::string>& path) {
  return path && platform::LocalRootLength(*path) != 0;
}

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// $<variable>, or $HOME/<fallback below home>; nullopt when neither is usable.
std::optional<std::string> BaseFolder(const std::optional<std::string>& variable,
                                      const std::optional<std::string>& home,
                                      const char* below_home) {
  if (IsAbsolute(variable)) return WithTrailingSlash(*variable);
  // With $HOME "/home/u" and ".config/" this gives "/home/u/.config/"; `below_home` must bring its
  // own final slash.
  if (home && !home->empty()) return WithTrailingSlash(*home) + below_home;
  return std::nullopt;
}

}  // namespace

SettingsLocation LocateSettings(const SettingsSearch& search) {
  const std::string program_folder = ProgramFolderOf(search.executable_path);
  // No existence check here: a missing --settings file must not make the search fall through to
  // another one.
  if (!search.option_file.empty()) {
    return {SettingsOrigin::kOption, search.option_file, program_folder};
  }
  const std::string beside = SettingsPathBeside(search.executable_path);
  if (search.file_exists(beside)) {
    return {SettingsOrigin::kBesideProgram, beside, program_folder};
  }
  if (!platform::kSearchesSharedSettingsFolders) {
    return {SettingsOrigin::kNone, beside, program_folder};
  }
  if (const std::optional<std::string> config =
          BaseFolder(search.xdg_config_home, search.home, ".config/")) {
    const std::string file = *config + kUserFolderName + "/" + kUserFolderName + ".ini";
    if (search.file_exists(file)) {
      // Uploads belong in the user's data folder; with neither
      // $XDG_DATA_HOME nor $HOME known, in the settings file's own folder.
      const std::optional<std::string> data =
          BaseFolder(search.xdg_data_home, search.home, ".local/share/");
      return {SettingsOrigin::kUserConfig, file,
              data ? *data + kUserFolderName + "/" : ProgramFolderOf(file)};
    }
  }
  if (search.file_exists(kSystemSettingsFile)) {
    return {SettingsOrigin::kSystemConfig, kSystemSettingsFile, kSystemDataDir};
  }
  // The path beside the program is still returned, so the caller has a folder to resolve relative
  // paths against.
  return {SettingsOrigin::kNone, beside, program_folder};
}

}  // namespace qftp::app
