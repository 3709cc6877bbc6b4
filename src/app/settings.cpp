/*
 * Builds an AppSettings from one section of a settings file. LoadAppSettings starts from the
 * struct's own defaults and replaces them key by key, sending the values that need checking
 * through small helpers that parse the text strictly. A value such a helper cannot use goes to
 * RefuseValue, which throws, so the caller gets a complete set of settings or none. The path
 * functions at the end work on the text of a path alone and do not look at the disk.
 */
#include "app/settings.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/files/local_paths.h"
#include "text/ascii.h"
#include "text/decimal.h"

namespace qftp::app {
namespace {

std::string WithTrailingSeparator(std::string folder) {
  // "/srv/q" gains a separator and "/srv/q/" stays as it is, so callers can append a file name
  // directly.
  if (folder.empty() || !platform::IsLocalSeparator(folder.back())) {
    folder += platform::kLocalSeparator;
  }
  return folder;
}

// Being [[noreturn]], it lets callers dereference an optional right after their check and lets
// functions end on the call without a return. The value is quoted in the message, so never use
// this for Password.
[[noreturn]] void RefuseValue(const std::string& key, const std::string& value,
                              const std::string& problem) {
  throw SettingsError("Invalid setting " + key + "=" + value + " in [" + kSettingsSection +
                      "]: " + problem);
}

PassivePortRange PassivePortsFrom(const platform::ProfileFile& profile) {
  const std::string value = profile.ReadString(kSettingsSection, "PassivePorts");
  // Empty gives the default-constructed range, so the default ports are defined in
  // PassivePortRange and not here.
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
  // The parser's result is returned, not the text from the file, so that PASV announces the
  // address in the parser's form.
  return *address;
}

// A time bound in whole seconds from 0 (never) to `most`; empty: `fallback`.
std::chrono::seconds SecondsFrom(const platform::ProfileFile& profile, const char* key,
                                 std::chrono::seconds fallback, std::chrono::seconds most) {
  const std::string value = profile.ReadString(kSettingsSection, key);
  if (value.empty()) return fallback;
  // Digits only: a sign, a fraction or a unit would have to be guessed at.
  const std::optional<std::uint64_t> seconds = ParseDigits(value);
  // The bound is tested on the unsigned 64-bit number, before the conversion to seconds, so a huge
  // value cannot come out negative. With `most` at 86400, "86400" passes and "86401" is refused.
  if (!seconds || *seconds > static_cast<std::uint64_t>(most.count())) {
    RefuseValue(key, value,
                "expected whole seconds from 0 to " + std::to_string(most.count()) + " (0: never)");
  }
  return std::chrono::seconds(*seconds);
}

// More would only make a slow program slower for every upload at once.
constexpr std::size_t kMostPostRuns = 64;

std::size_t PostRunLimitFrom(const platform::ProfileFile& profile, std::size_t default_limit) {
  const std::string value = profile.ReadString(kSettingsSection, "PostRunLimit");
  if (value.empty()) return default_limit;
  const std::optional<std::uint64_t> limit = ParseDigits(value);
  if (!limit || *limit < 1 || *limit > kMostPostRuns) {
    // The message spells out 64, so it has to change together with kMostPostRuns.
    RefuseValue("PostRunLimit", value, "expected a whole number from 1 to 64");
  }
  return static_cast<std::size_t>(*limit);
}

std::size_t MaxSessionsPerAddressFrom(const platform::ProfileFile& profile) {
  const std::string value = profile.ReadString(kSettingsSection, "MaxSessionsPerAddress");
  // Read from a fresh AppSettings, so that the default is written down only in the struct.
  if (value.empty()) return AppSettings{}.MaxSessionsPerAddress;
  const std::optional<std::uint64_t> limit = ParseDigits(value);
  // 0 passes on purpose, as it means no cap; only text that is not a number and values above the
  // maximum are refused.
  if (!limit || *limit > kMostSessionsPerAddress) {
    RefuseValue("MaxSessionsPerAddress", value,
                "expected a whole number from 0 to " + std::to_string(kMostSessionsPerAddress) +
                    " (0: no cap)");
  }
  return static_cast<std::size_t>(*limit);
}

AddressRanges ThrottleExemptFrom(const platform::ProfileFile& profile) {
  // FindString tells an absent key from an empty one, which ReadString does not. Without the key
  // the default ranges apply, while "ThrottleExempt=" goes on to Parse and exempts no one.
  const std::optional<std::string> value = profile.FindString(kSettingsSection, "ThrottleExempt");
  if (!value) return DefaultThrottleExempt();
  std::string problem;
  std::optional<AddressRanges> ranges = AddressRanges::Parse(*value, problem);
  if (!ranges) RefuseValue("ThrottleExempt", *value, problem);
  // Moved explicitly: *ranges is part of the optional and not a local variable, so a plain return
  // would copy the set.
  return std::move(*ranges);
}

TlsMode TlsModeFrom(const platform::ProfileFile& profile) {
  const std::string value = profile.ReadString(kSettingsSection, "TLS");
  // Only the comparison uses the lower-case copy; the error message quotes the value as the user
  // wrote it.
  const std::string word = LowerCase(value);
  if (word.empty() || word == "off") return TlsMode::kOff;
  if (word == "explicit") return TlsMode::kExplicit;
  if (word == "required") return TlsMode::kRequired;
  if (word == "implicit") return TlsMode::kImplicit;
  RefuseValue("TLS", value, "expected off, explicit, required or implicit");
}

std::uint16_t ImplicitTlsPortFrom(const platform::ProfileFile& profile) {
  const std::string value = profile.ReadString(kSettingsSection, "ImplicitTLSPort");
  if (value.empty()) return AppSettings{}.ImplicitTlsPort;
  const std::optional<std::uint64_t> port = ParseDigits(value);
  // Port 0 is refused because binding to it means "any free port", which no client could know in
  // advance. The upper bound keeps the cast to 16 bits exact.
  if (!port || *port < 1 || *port > 65535) {
    RefuseValue("ImplicitTLSPort", value, "expected a port from 1 to 65535");
  }
  return static_cast<std::uint16_t>(*port);
}

// A security switch is not guessed at: only the two words count.
bool TlsRequireSessionReuseFrom(const platform::ProfileFile& profile) {
  const std::string value = profile.ReadString(kSettingsSection, "TLSRequireSessionReuse");
  const std::string word = LowerCase(value);
  if (word.empty() || word == "true") return true;
  if (word == "false") return false;
  RefuseValue("TLSRequireSessionReuse", value, "expected true or false");
}

}  // namespace

AddressRanges DefaultThrottleExempt() {
  std::string problem;
  // value() throws when the constant does not parse, so an edit to kDefaultThrottleExempt must
  // keep it valid. Every default-constructed AppSettings runs through here.
  return AddressRanges::Parse(kDefaultThrottleExempt, problem).value();
}

// ProgramFolder has to be set before DataDir, which may fall back to it. Numeric helpers are
// handed the field's current value as their default, which works because each field is still
// untouched at that point. MaxSessions is left at 0 for StartServing to fill in.
AppSettings LoadAppSettings(const platform::ProfileFile& profile, const std::string& program_folder,
                            const std::string& default_data_dir) {
  AppSettings settings;
  // An empty folder would otherwise become "/", the file system's root.
  settings.ProgramFolder = WithTrailingSeparator(program_folder.empty() ? "." : program_folder);

  settings.PostRun = profile.ReadString(kSettingsSection, "PostRun");
  settings.PostRunLimit = PostRunLimitFrom(profile, settings.PostRunLimit);
  settings.Password = profile.ReadString(kSettingsSection, "Password");
  // Only "true" lifts the extension check; any other text, a misspelling included, leaves it in
  // force without an error.
  settings.IgnoreExtension =
      LowerCase(profile.ReadString(kSettingsSection, "IgnoreExtension")) == "true";
  // Safety stays on unless it is switched off in so many words.
  settings.SyncUploads = LowerCase(profile.ReadString(kSettingsSection, "SyncUploads")) != "false";

  std::string data_dir = profile.ReadString(kSettingsSection, "DataDir");
  if (data_dir.empty()) {
    // ProgramFolder is never empty by now, so neither is data_dir, and WithTrailingSeparator
    // cannot turn it into the root.
    data_dir = default_data_dir.empty() ? settings.ProgramFolder : default_data_dir;
  }
  settings.DataDir = WithTrailingSeparator(std::move(data_dir));
  settings.PassivePorts = PassivePortsFrom(profile);
  settings.PassiveAddress = PassiveAddressFrom(profile);
  settings.IdleTimeout = SecondsFrom(profile, "IdleTimeout", settings.IdleTimeout, kMaxIdleTimeout);
  settings.LoginTimeout =
      SecondsFrom(profile, "LoginTimeout", settings.LoginTimeout, kMaxLoginTimeout);
  settings.MaxSessionsPerAddress = MaxSessionsPerAddressFrom(profile);
  settings.ThrottleExempt = ThrottleExemptFrom(profile);
  settings.Tls = TlsModeFrom(profile);
  settings.TlsCertificate = profile.ReadString(kSettingsSection, "TLSCertificate");
  settings.TlsKey = profile.ReadString(kSettingsSection, "TLSKey");
  settings.ImplicitTlsPort = ImplicitTlsPortFrom(profile);
  settings.TlsRequireSessionReuse = TlsRequireSessionReuseFrom(profile);
  settings.LogFile = profile.ReadString(kSettingsSection, "LogFile");
  return settings;
}

std::string SettingsPathBeside(const std::string& executable_path) {
  std::filesystem::path path(executable_path);
  // Only what follows the last dot of the file name is replaced: "ftp-1.2" becomes "ftp-1.ini".
  // Dots in folder names are left alone.
  path.replace_extension(".ini");
  return path.string();
}

std::string ProgramFolderOf(const std::string& executable_path) {
  // Searches backwards for the last separator. In "/opt/q/ftp" it is the seventh character, so
  // rend() - last is 7 and substr keeps "/opt/q/", separator included.
  const auto last =
      std::find_if(executable_path.rbegin(), executable_path.rend(), platform::IsLocalSeparator);
  if (last == executable_path.rend()) return std::string(".") + platform::kLocalSeparator;
  return executable_path.substr(0, static_cast<std::size_t>(executable_path.rend() - last));
}

}  // namespace qftp::app

namespace qftp::app {

std::string PathBesideSettings(const std::string& settings_file, const std::string& path) {
  // An empty path must stay empty, since it means "not set"; joined to the folder, an unset
  // LogFile would look like a file to open.
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  // The parts are simply joined, so a settings file given as "q.ini" yields "./certs/c.pem", still
  // relative to the current folder.
  return ProgramFolderOf(settings_file) + path;
}

}  // namespace qftp::app
