// The server's TLS certificate at start-up: the files the settings name, or
// a self-signed pair the program makes once and keeps beside the settings
// file.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/files/file_system.h"

namespace qftp::platform {
class TlsServerContext;
}  // namespace qftp::platform

namespace qftp::app {

// The self-signed pair's file names, beside the settings file.
inline constexpr const char* kSelfSignedCertificateFile = "quenmore-ftp-cert.pem";
inline constexpr const char* kSelfSignedKeyFile = "quenmore-ftp-key.pem";
// Held while the pair is looked for, made and loaded, so that copies started
// at once all serve the one pair that ends on disk. Kept (never deleted).
inline constexpr const char* kSelfSignedLockFile = "quenmore-ftp-tls.lock";
// Making a pair takes milliseconds: a holder for longer is stuck.
inline constexpr std::chrono::seconds kSelfSignedLockBound{30};

// The TLS context for `settings` (whose Tls is not kOff; TlsCertificate and
// TlsKey already relative to the settings file's folder). With neither file
// named, loads the self-signed pair beside `settings_file`, made first (for
// `names`, see MakeSelfSignedCertificate) when either of its files is
// missing, all under the lock file beside it (waiting at most
// kSelfSignedLockBound for another start to finish). Throws SettingsError,
// naming the setting: TLS refused on this host (platform::kTlsServerRefusal),
// only one of TLSCertificate and TLSKey given, a file that cannot be used
// (missing, unreadable, no certificate or key, a key that does not match, a
// certificate out of its validity), a lock that cannot be taken, a pair that
// cannot be made.
std::shared_ptr<const platform::TlsServerContext> LoadTlsContext(
    const AppSettings& settings, const std::string& settings_file,
    const platform::FileSystem& file_system, const std::vector<std::string>& names);

// "TLS certificate SHA-256: AB:CD:...", the start-up line users pin the
// certificate by.
std::string FingerprintLogLine(const platform::TlsServerContext& context);

}  // namespace qftp::app
