#include "app/settings.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/local_paths.h"
#include "text/ascii.h"

namespace qftp::app {
namespace {

std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || !platform::IsLocalSeparator(folder.back())) {
    folder += platform::kLocalSeparator;
  }
  return folder;
}

[[noreturn]] void RefuseValue(const std::string& key, const std::string& value,
                              const std::string& problem) {
  throw SettingsError("Invalid setting " + key + "=" + value + " in [" + kSettingsSection +
                      "]: " + problem);
}

PassivePortRange PassivePortsFrom(const platform::ProfileFile& profile) {
  const std::string value = profile.ReadString(kSettingsSection, "PassivePorts");
  if (value.empty()) return {};
  std::string problem;
  const std::optional<PassivePortRange> ports = ParsePassivePorts(value, problem);
  if (!ports) RefuseValue("PassivePorts", value, problem);
  return *ports;
}

std::string PassiveAddressFrom(const platform::ProfileFile& profile) {
  const std::string value = profile.ReadString(kSettingsSection, "PassiveAddress");
  if (value.empty()) return value;
  const std::optional<std::string> address = ParseIPv4Address(value);
  if (!address)
    RefuseValue("PassiveAddress", value, "expected an IPv4 address such as 203.0.113.7");
  return *address;
}

}  // namespace

AppSettings LoadAppSettings(const platform::ProfileFile& profile, const std::string& program_folder,
                            const std::string& default_data_dir) {
  AppSettings settings;
  // An empty folder would otherwise become "/", the file system's root.
  settings.ProgramFolder = WithTrailingSeparator(program_folder.empty() ? "." : program_folder);

  settings.PostRun = profile.ReadString(kSettingsSection, "PostRun");
  settings.Password = profile.ReadString(kSettingsSection, "Password");
  settings.IgnoreExtension =
      LowerCase(profile.ReadString(kSettingsSection, "IgnoreExtension")) == "true";
  // Safety stays on unless it is switched off in so many words.
  settings.SyncUploads = LowerCase(profile.ReadString(kSettingsSection, "SyncUploads")) != "false";

  std::string data_dir = profile.ReadString(kSettingsSection, "DataDir");
  if (data_dir.empty()) {
    data_dir = default_data_dir.empty() ? settings.ProgramFolder : default_data_dir;
  }
  settings.DataDir = WithTrailingSeparator(std::move(data_dir));
  settings.PassivePorts = PassivePortsFrom(profile);
  settings.PassiveAddress = PassiveAddressFrom(profile);
  return settings;
}

std::string SettingsPathBeside(const std::string& executable_path) {
  std::filesystem::path path(executable_path);
  path.replace_extension(".ini");
  return path.string();
}

std::string ProgramFolderOf(const std::string& executable_path) {
  const auto last =
      std::find_if(executable_path.rbegin(), executable_path.rend(), platform::IsLocalSeparator);
  if (last == executable_path.rend()) return std::string(".") + platform::kLocalSeparator;
  return executable_path.substr(0, static_cast<std::size_t>(executable_path.rend() - last));
}

}  // namespace qftp::app
