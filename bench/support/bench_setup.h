// What the benchmarks against other servers share: a scratch folder, every
// server started on a free loopback port with generated settings (the peers,
// vsftpd and pure-ftpd, as plain child processes, never as system services),
// runs alternating between the servers, medians, and the machine's
// description printed beside figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace qftp::bench {

// The command-line settings every benchmark against the peers shares. A
// benchmark's own options derive from it and set `repeats` to their default.
struct ServerOptions {
  int repeats = 5;
  // Where the work folder is made.
  std::string dir = std::filesystem::temp_directory_path().string();
  // The program under test: the one built with the benchmark.
  std::string program = BuiltProgramPath();
  std::string vsftpd = "/usr/sbin/vsftpd";
  // Unpacked from Debian's package by bench/fetch-pure-ftpd.sh, since it
  // cannot be installed beside vsftpd.
  std::string pure_ftpd = UnpackedPureFtpdPath();

  // Takes `word` with its `value` when it is --repeats, --dir, --program,
  // --vsftpd or --pure-ftpd; false for any other word.
  bool Take(const std::string& word, const std::string& value);
  static std::string BuiltProgramPath();
  static std::string UnpackedPureFtpdPath();
};

// Reads a benchmark's command line: `--word value` pairs, and the words in
// `flags` on their own. The shared words go into `options`; any other word
// goes to `own` with its value (empty for a flag), which is false for a word
// it does not know. Throws on a missing value or an unknown word.
using OwnOption = std::function<bool(const std::string& word, const std::string& value)>;
void ReadCommandLine(int argc, char** argv, ServerOptions& options, const OwnOption& own,
                     const std::vector<std::string>& flags = {});

// A folder made below `parent` (named `prefix` plus a unique tail), readable
// by everyone so that an unprivileged vsftpd session reaches its root below
// it; removed with everything in it with the object.
class WorkFolder {
 public:
  WorkFolder(const std::string& parent, const std::string& prefix);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// quenmore-ftp serving `root` on `port`, its settings and log in `work`;
// passive connections on `data_ports` ("N" or "A-B"; empty: a free port);
// `sync_uploads` is its SyncUploads setting (flush every upload before 226).
std::unique_ptr<ServerProcess> StartQuenmore(const std::string& program,
                                             const std::filesystem::path& root,
                                             const std::filesystem::path& work, std::uint16_t port,
                                             const std::string& data_ports = "",
                                             bool sync_uploads = true);

// Writes `size` pseudo-random bytes (not sparse, not zeros; `seed` picks
// them) to `file` and flushes them, so that both servers read the same
// cached, clean pages.
void WritePayload(const std::filesystem::path& file, std::int64_t size,
                  std::uint64_t seed = 0x9E3779B97F4A7C15ull);

// vsftpd serving `root` to anonymous users on `port` (no password asked),
// its configuration and log in `work`; `extra_config` (lines ending in "\n")
// is appended to the generated configuration. `root` must not be writable
// by the anonymous user (vsftpd refuses that).
std::unique_ptr<ServerProcess> StartVsftpd(const std::string& vsftpd,
                                           const std::filesystem::path& root,
                                           const std::filesystem::path& work, std::uint16_t port,
                                           const std::string& extra_config);

// True when `pure_ftpd` can be run; otherwise says on standard error how to
// get it, and the benchmark goes on without it.
bool PureFtpdAvailable(const std::string& pure_ftpd);

// pure-ftpd serving `root` to anonymous users only on `port`, in the
// foreground, no DNS look-ups, up to `max_clients` clients in all and from
// one address, listings of up to a million entries, syslog off and its transfer
// log in `work`. Anonymous sessions get
// the home of the system user ftp: it is started in a private mount
// namespace where a copy of /etc/passwd that gives ftp `root` as its home is
// mounted over the real one, so the system's users are never changed.
// Passive connections on `passive_low`-`passive_high` (0: any port);
// `uploads` false refuses anonymous uploads; `extra_arguments` are added
// after the rest (TLS settings). Needs root.
std::unique_ptr<ServerProcess> StartPureFtpd(const std::string& pure_ftpd,
                                             const std::filesystem::path& root,
                                             const std::filesystem::path& work, std::uint16_t port,
                                             bool uploads, std::uint16_t passive_low = 0,
                                             std::uint16_t passive_high = 0,
                                             const std::vector<std::string>& extra_arguments = {},
                                             int max_clients = 200);

double Median(std::vector<double> values);

// The best of `figures` (the largest, or the smallest when `lower_is_better`):
// ours is compared with the better peer.
double Best(const std::vector<double>& figures, bool lower_is_better = false);

// Runs `measure(server, run)` `repeats` times on every server, the order
// turning round each time so that neither always runs on a warmer (or
// busier) machine.
template <typename Server>
void Alternate(std::vector<Server*>& servers, int repeats,
               const std::function<void(Server&, int)>& measure) {
  for (int run = 0; run < repeats; ++run) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      const std::size_t at = run % 2 ? servers.size() - 1 - i : i;
      measure(*servers[at], run);
    }
  }
}

// Standard output of a shell command, trailing blanks and line ends cut;
// "?" when it printed nothing.
std::string CommandOutput(const std::string& command);

// Prints "  host: ..." (kernel, processor, cores, load).
void PrintHost();
// Prints "  vsftpd: ..." with the binary, the package's version and `note`.
void PrintVsftpd(const std::string& vsftpd, const std::string& note);
// Prints "  pure-ftpd: ..." with the binary, its version, the settings
// StartPureFtpd always gives it (`max_clients` as given there) and `note`.
void PrintPureFtpd(const std::string& pure_ftpd, const std::string& note, int max_clients = 200);

}  // namespace qftp::bench
