/*
 * Supplies the certificate and key the TLS server runs with. LoadTlsContext loads the pair named
 * in the settings or, when none is named, a self-signed pair beside the settings file, which it
 * makes when needed and reuses on later starts. The failures it detects become a SettingsError
 * that names the setting, so start-up ends there and does not go on without TLS.
 */
#include "app/tls_setup.h"

#include "platform/files/file_lock.h"
#include "platform/tls/tls_certificate.h"
#include "platform/tls/tls_context.h"

namespace qftp::app {

namespace {

// Without a default label, compilers can warn when a new TlsMode is not handled here.
const char* TlsModeName(TlsMode mode) {
  switch (mode) {
    case TlsMode::kExplicit:
      return "explicit";
    case TlsMode::kRequired:
      return "required";
    case TlsMode::kImplicit:
      return "implicit";
    case TlsMode::kOff:
      break;
  }
  return "off";
}

// `what` is the setting as the user should see it in the message, in the form key=value. A null
// context is the sign of failure, and load.error then holds the reason.
std::shared_ptr<const platform::TlsServerContext> LoadOrRefuse(const std::string& certificate,
                                                               const std::string& key,
                                                               const std::string& what) {
  platform::TlsContextLoad load = platform::TlsServerContext::Load(certificate, key);
  if (!load.context) {
    throw SettingsError("Invalid setting " + what + " in [" + kSettingsSection +
                        "]: " + load.error);
  }
  return std::move(load.context);
}

}  // namespace

std::shared_ptr<const platform::TlsServerContext> LoadTlsContext(
    const AppSettings& settings, const std::string& settings_file,
    const platform::FileSystem& file_system, const std::vector<std::string>& names) {
  // Non-null where TLS cannot be served, and then the text is the reason. Checked first, so that
  // no lock or certificate file is created in vain.
  if (platform::kTlsServerRefusal != nullptr) {
    throw SettingsError(std::string("Invalid setting TLS=") + TlsModeName(settings.Tls) + " in [" +
                        kSettingsSection + "]: " + platform::kTlsServerRefusal);
  }
  const bool has_certificate = !settings.TlsCertificate.empty();
  const bool has_key = !settings.TlsKey.empty();
  // True when exactly one of the two is set. With only TLSCertificate given, the message quotes
  // that setting and says that TLSKey is not set.
  if (has_certificate != has_key) {
    const std::string missing = has_certificate ? "TLSKey" : "TLSCertificate";
    const std::string given =
        has_certificate ? "TLSCertificate=" + settings.TlsCertificate : "TLSKey=" + settings.TlsKey;
    throw SettingsError("Invalid setting " + given + " in [" + kSettingsSection + "]: " + missing +
                        " is not set; give both files or neither");
  }
  if (has_certificate) {
    return LoadOrRefuse(
        settings.TlsCertificate, settings.TlsKey,
        "TLSCertificate=" + settings.TlsCertificate + " / TLSKey=" + settings.TlsKey);
  }
  const std::string certificate = PathBesideSettings(settings_file, kSelfSignedCertificateFile);
  const std::string key = PathBesideSettings(settings_file, kSelfSignedKeyFile);
  const std::string what = std::string("TLS=") + TlsModeName(settings.Tls) +
                           " (no TLSCertificate and TLSKey: self-signed " + certificate + ")";
  const std::string lock_file = PathBesideSettings(settings_file, kSelfSignedLockFile);
  // Held until the pair is loaded: a start that looked while another was
  // between writing the key and the certificate would make a pair of its
  // own and mix the two.
  const platform::FileLockTake lock = platform::TakeFileLock(lock_file, kSelfSignedLockBound);
  // Without the lock the start is refused; going on could mix this start's files with another's.
  if (!lock.lock.held()) {
    throw SettingsError("Invalid setting " + what + " in [" + kSettingsSection +
                        "]: " + lock.error);
  }
  // A pair with a file missing cannot be used; a new one replaces both.
  if (!file_system.FileExists(certificate) || !file_system.FileExists(key)) {
    // The files are looked for with the lock held, so a start that had to wait finds the pair the
    // other one made and skips this step.
    const platform::TlsStatus made = platform::MakeSelfSignedCertificate(names, certificate, key);
    if (!made.ok()) {
      throw SettingsError("Invalid setting " + what + " in [" + kSettingsSection +
                          "]: " + made.error);
    }
  }
  // The result is computed before `lock` goes out of scope, so both files are read while other
  // starts are still kept out.
  return LoadOrRefuse(certificate, key, what);
}

std::string FingerprintLogLine(const platform::TlsServerContext& context) {
  return "TLS certificate SHA-256: " + context.Fingerprint();
}

}  // namespace qftp::app
