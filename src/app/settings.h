// The program's settings and the rules that derive them from a settings
// file (see settings_location.h for which one).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/address_ranges.h"
#include "app/passive_settings.h"
#include "platform/files/profile_reader.h"

namespace qftp::app {

// The ThrottleExempt value when the settings file has no such key: this
// machine's own addresses.
inline constexpr const char* kDefaultThrottleExempt = "127.0.0.0/8, ::1";

// kDefaultThrottleExempt as a set.
AddressRanges DefaultThrottleExempt();

// Whether and how the control connection is protected by TLS.
enum class TlsMode {
  kOff,       // no TLS: every reply as without it
  kExplicit,  // AUTH TLS offered; clients may stay in clear
  kRequired,  // AUTH TLS before USER; PROT P before data transfers
  kImplicit,  // as explicit on the control port, and TLS from the first byte
              // on ImplicitTLSPort
};

// Process-wide settings: written once at start-up, before the server starts
// listening, and read-only afterwards, so connection threads read them without
// a lock. Pass as `const AppSettings&`.
//
// Password holds a secret: never write it to the log, the console or an
// error message.
struct AppSettings {
  // Folder of the running program file; always ends with "/".
  std::string ProgramFolder = "./";
  // Program started after every accepted upload; empty: none.
  std::string PostRun;
  // How many post-upload programs run at once (1 to 64); the others wait
  // their turn in the order of their uploads.
  std::size_t PostRunLimit = 4;
  // The storage root every FTP path is mapped below; always ends with "/".
  // Need not exist; a relative value is relative to the current folder.
  std::string DataDir = "./";
  // The one shared password, compared case-sensitively; empty: no check.
  std::string Password;
  // Accept uploads of any extension instead of the fixed list.
  bool IgnoreExtension = false;
  // Flush every upload to stable storage before it is confirmed; false
  // trades that safety for speed.
  bool SyncUploads = true;
  // The ports passive listeners bind: one port, or a range of which each
  // listener takes a free one, so that sessions do not refuse each other.
  PassivePortRange PassivePorts;
  // The IPv4 address PASV announces (for a server behind NAT or port
  // forwarding), in plain dotted decimal; empty: the control connection's
  // local address.
  std::string PassiveAddress;
  // A session that sends no command for this long is closed (421), its
  // passive listener with it; 0: never. At most kMaxIdleTimeout.
  std::chrono::seconds IdleTimeout{900};
  // A session that has not logged in this long after its connection was
  // accepted is closed (421), whatever it sent; 0: never. At most
  // kMaxLoginTimeout.
  std::chrono::seconds LoginTimeout{60};
  // Sessions at once from one peer address; a connection over it is refused
  // (421) at once. 0: no cap. At most kMostSessionsPerAddress.
  std::size_t MaxSessionsPerAddress = 50;
  // Sessions at once in all, sized at start-up from the descriptor limit
  // (TotalSessionCap), not read from the settings file; 0: no cap.
  std::size_t MaxSessions = 0;
  // Peers whose refused logins the password-guessing throttle neither counts
  // nor delays, so that scripts and tests on one machine do not slow each
  // other down; empty: every peer is throttled.
  AddressRanges ThrottleExempt = DefaultThrottleExempt();
  // TLS for the control connection; the rest of the TLS settings matter only
  // when it is not kOff.
  TlsMode Tls = TlsMode::kOff;
  // PEM certificate (chain) and private key; both empty: a self-signed pair
  // made beside the settings file. As written in the file; start-up makes
  // relative ones relative to the settings file's folder.
  std::string TlsCertificate;
  std::string TlsKey;
  // The port on which every connection starts with the TLS handshake
  // (TlsMode::kImplicit).
  std::uint16_t ImplicitTlsPort = 990;
  // A protected data connection must resume its control connection's TLS
  // session, which proves it comes from the same client.
  bool TlsRequireSessionReuse = true;
  // A file that gets a copy of every log line, appended; empty: none. As
  // written in the file; start-up makes a relative one relative to the
  // settings file's folder.
  std::string LogFile;
};

// The largest IdleTimeout the settings file may give: one day.
inline constexpr std::chrono::seconds kMaxIdleTimeout{86400};
// The largest LoginTimeout the settings file may give: one day.
inline constexpr std::chrono::seconds kMaxLoginTimeout{86400};

// The largest MaxSessionsPerAddress the settings file may give.
inline constexpr std::size_t kMostSessionsPerAddress = 100000;

// A setting whose value cannot be used; the message names the key and the
// value. The program does not start with it.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Section of the settings file that holds the keys.
inline constexpr const char* kSettingsSection = "AppSettings";

// Derives the settings from `profile` (section "AppSettings", keys PostRun,
// PostRunLimit, DataDir, Password, IgnoreExtension, SyncUploads, PassivePorts,
// PassiveAddress, IdleTimeout, LoginTimeout, ThrottleExempt, TLS,
// TLSCertificate, TLSKey, ImplicitTLSPort, TLSRequireSessionReuse, LogFile).
// `program_folder` is the folder of the program file; "/" is appended when
// missing, and an empty one means the current folder ("./"). Missing or empty
// keys give the defaults: DataDir `default_data_dir` (empty: the program
// folder), no password, no post-upload program, the extension check on, uploads flushed
// (only "false", in any letter case, turns that off), the
// single passive port 50020, the local address announced, 900 seconds of
// idleness allowed, 60 seconds to log in. Throws SettingsError for a
// PassivePorts value that is no port or range (ParsePassivePorts), a
// PassiveAddress that is no IPv4 address, an IdleTimeout or LoginTimeout
// that is no whole number of seconds from 0 to kMaxIdleTimeout or
// kMaxLoginTimeout and a PostRunLimit that is no whole number from 1 to 64
// (empty: 4 at once). ThrottleExempt is the one key whose empty value is not
// its default: absent gives kDefaultThrottleExempt, empty exempts no one,
// and an entry that is no address or range (AddressRanges::Parse) throws.
// TLS is off, explicit, required or implicit in any letter case (empty: off),
// ImplicitTLSPort a port from 1 to 65535 (empty: 990), TLSRequireSessionReuse
// true or false in any letter case (empty: true); anything else throws.
// LogFile is taken as written (empty: no copy of the log).
// The key MaxSessionsPerAddress is a whole number from 0 (no cap) to
// kMostSessionsPerAddress (empty: 50); anything else throws.
AppSettings LoadAppSettings(const platform::ProfileFile& profile, const std::string& program_folder,
                            const std::string& default_data_dir = "");

// The settings file's path: the program file's path with its extension
// replaced by (or, when it has none, extended with) ".ini".
// "/opt/q/quenmore-ftp" -> "/opt/q/quenmore-ftp.ini".
std::string SettingsPathBeside(const std::string& executable_path);

// The folder of the program file, ending with "/" ("./" for a bare name).
// "/opt/q/quenmore-ftp" -> "/opt/q/".
std::string ProgramFolderOf(const std::string& executable_path);

// `path` as seen from the folder of `settings_file`: an absolute or empty
// `path` unchanged, a relative one below that folder.
// ("/etc/q.ini", "certs/c.pem") -> "/etc/certs/c.pem".
std::string PathBesideSettings(const std::string& settings_file, const std::string& path);

}  // namespace qftp::app
