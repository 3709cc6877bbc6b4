// What the benchmarks against vsftpd share: a scratch folder, both servers
// started on free loopback ports with generated settings (vsftpd as a plain
// child process, never as a system service), runs alternating between the
// servers, medians, and the machine's description printed beside figures.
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

// The command-line settings every benchmark against vsftpd shares. A
// benchmark's own options derive from it and set `repeats` to their default.
struct ServerOptions {
  int repeats = 5;
  // Where the work folder is made.
  std::string dir = std::filesystem::temp_directory_path().string();
  // The program under test: the one built with the benchmark.
  std::string program = BuiltProgramPath();
  std::string vsftpd = "/usr/sbin/vsftpd";

  // Takes `word` with its `value` when it is --repeats, --dir, --program or
  // --vsftpd; false for any other word.
  bool Take(const std::string& word, const std::string& value);
  static std::string BuiltProgramPath();
};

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

double Median(std::vector<double> values);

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

}  // namespace qftp::bench
