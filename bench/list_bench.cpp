// LIST of a large folder side by side: starts quenmore-ftp and the peers
// vsftpd and pure-ftpd (from the distribution's packages, started here as
// plain processes on free ports, never as system services; pure-ftpd only
// when unpacked, see bench/fetch-pure-ftpd.sh) on loopback, all serving the
// same root folder, and measures in one run, servers alternating:
//   LIST and NLST of a folder of --entries entries (a folder every hundredth
//   entry, files of varied sizes), each body read in full.
// Prints the median of each, every peer's own, and the ratio the better
// peer's time / quenmore-ftp time (above 1: quenmore-ftp is faster than
// both), with the configuration beside the figures, and the peak memory a
// LIST adds to quenmore-ftp (VmHWM after the listing less the resident size
// before it, the peak reset just before).
// With --settle-seconds N, also quenmore-ftp's resident size before the
// first listing, after the last and N seconds later, when the memory that
// listings freed should have gone back to the system.
//
// Usage: list_bench [--entries N] [--repeats N] [--dir FOLDER]
//                   [--program PATH] [--vsftpd PATH] [--pure-ftpd PATH]
//                   [--ours-only] [--settle-seconds N]
// The peers need root (they change root and user per session; pure-ftpd
// runs in a mount namespace of its own).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_setup.h"
#include "support/ftp_client.h"
#include "support/server_process.h"
#include "support/unique_fd.h"

namespace qftp::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFolderName = "big";

struct Options : ServerOptions {
  Options() { repeats = 7; }

  long entries = 100000;
  bool ours_only = false;
  int settle_seconds = 0;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  ReadCommandLine(argc, argv, options,
                  [&options](const std::string& word, const std::string& value) {
                    if (word == "--ours-only") {
                      options.ours_only = true;
                    } else if (word == "--entries") {
                      options.entries = std::stol(value);
                    } else if (word == "--settle-seconds") {
                      options.settle_seconds = std::stoi(value);
                    } else {
                      return false;
                    }
                    return true;
                  },
                  {"--ours-only"});
  if (options.entries <= 0 || options.repeats <= 0 || options.settle_seconds < 0) {
    throw std::runtime_error("counts must be positive");
  }
  return options;
}

// Returns the number of sub-folders made among the entries.
long FillFolder(const fs::path& folder, long entries) {
  fs::create_directory(folder);
  long folders = 0;
  char name[64];
  for (long i = 0; i < entries; ++i) {
    if (i % 100 == 99) {
      std::snprintf(name, sizeof name, "folder %06ld", i);
      fs::create_directory(folder / name);
      ++folders;
      continue;
    }
    std::snprintf(name, sizeof name, "entry-%06ld_%s.dat", i, i % 3 ? "report" : "x");
    UniqueFd fd(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) throw std::runtime_error("create " + (folder / name).string());
    // Sparse: sizes of every width, no disk used.
    if (::ftruncate(fd.get(), (i * 7919) % 100000000) != 0) {
      throw std::runtime_error("size " + (folder / name).string());
    }
  }
  return folders;
}

struct Server {
  std::string name;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::unique_ptr<ServerProcess> process;
  bool measure_memory = false;

  std::vector<double> list_ms;
  std::vector<double> names_ms;
  std::vector<long> list_added_kib;
};

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t CountLines(const std::string& body) {
  return static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
}

// Lines of an NLST body other than the folder itself and its parent, which
// pure-ftpd lists too ("big/." and "big/..").
std::size_t CountNames(const std::string& body) {
  std::size_t names = 0;
  for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string last = line.substr(line.rfind('/') + 1);
    if (last != "." && last != "..") ++names;
  }
  return names;
}

void MeasureList(Server& server, long entries) {
  FtpClient client(server.port);
  client.Login(server.user, server.password);
  long resident_before = 0;
  if (server.measure_memory) {
    resident_before = server.process->ResidentMemoryKiB();
    server.process->ResetPeakMemory();
  }
  const auto start = Clock::now();
  const std::string body = client.Listing(std::string("LIST ") + kFolderName);
  const double ms = MillisecondsSince(start);
  if (server.measure_memory) {
    server.list_added_kib.push_back(server.process->PeakMemoryKiB() - resident_before);
  }
  client.Quit();
  // One line per entry, maybe a "total" line.
  if (CountLines(body) < static_cast<std::size_t>(entries)) {
    throw std::runtime_error(server.name + " LIST: " + std::to_string(CountLines(body)) +
                             " lines for " + std::to_string(entries) + " entries");
  }
  server.list_ms.push_back(ms);
}

void MeasureNames(Server& server, long entries) {
  FtpClient client(server.port);
  client.Login(server.user, server.password);
  const auto start = Clock::now();
  const std::string body = client.Listing(std::string("NLST ") + kFolderName);
  const double ms = MillisecondsSince(start);
  client.Quit();
  if (CountNames(body) != static_cast<std::size_t>(entries)) {
    throw std::runtime_error(server.name + " NLST: " + std::to_string(CountNames(body)) +
                             " lines for " + std::to_string(entries) + " entries");
  }
  server.names_ms.push_back(ms);
}

std::string Runs(const std::vector<double>& values) {
  std::string text;
  char figure[32];
  for (double value : values) {
    std::snprintf(figure, sizeof figure, "%.0f", value);
    text += (text.empty() ? "" : " ") + std::string(figure);
  }
  return text;
}

void PrintConfiguration(const Options& options, const fs::path& root, long folders,
                        bool with_pure_ftpd) {
  std::printf("Configuration\n");
  PrintHost();
  std::printf(
      "  folder:     %s/%s, %ld entries (%ld of them folders), on %s; one folder for "
      "both\n",
      root.c_str(), kFolderName, options.entries, folders,
      CommandOutput("df -h --output=source " + root.string() + " | tail -1").c_str());
  std::printf("  runs:       %d per figure, servers alternating, median shown\n", options.repeats);
  std::printf("  client:     loopback, PASV, a new session per listing, body read in full\n");
  std::printf("  ours:       %s\n", options.program.c_str());
  if (!options.ours_only) {
    PrintVsftpd(options.vsftpd, "anonymous, seccomp_sandbox=NO, otherwise its defaults");
  }
  if (with_pure_ftpd) {
    PrintPureFtpd(options.pure_ftpd, "-i, otherwise its defaults");
  }
  std::printf("\n");
}

// `peers`: vsftpd and maybe pure-ftpd; none with --ours-only.
void PrintFigures(const Server& ours, const std::vector<const Server*>& peers, long entries) {
  std::printf("%-6s %-12s", "", "quenmore-ftp");
  for (const Server* peer : peers) std::printf(" %-12s", peer->name.c_str());
  std::printf("%s\n", peers.empty() ? "" : " ratio (better peer's time / ours)");
  auto row = [&](const char* label, const std::vector<double> Server::*runs) {
    const double mine = Median(ours.*runs);
    std::printf("%-6s %7.1f ms  ", label, mine);
    std::vector<double> theirs;
    for (const Server* peer : peers) {
      theirs.push_back(Median(peer->*runs));
      std::printf(" %7.1f ms  ", theirs.back());
    }
    if (!theirs.empty()) std::printf(" %.2fx", Best(theirs, true) / mine);
    std::printf("\n");
  };
  row("LIST", &Server::list_ms);
  row("NLST", &Server::names_ms);
  std::printf("\nRuns (milliseconds per listing)\n");
  std::vector<const Server*> shown{&ours};
  shown.insert(shown.end(), peers.begin(), peers.end());
  for (const Server* server : shown) {
    std::printf("  %-12s LIST %s | NLST %s\n", server->name.c_str(), Runs(server->list_ms).c_str(),
                Runs(server->names_ms).c_str());
  }
  // The first listing of a fresh process shows the most: later ones may
  // reuse memory the allocator kept from an earlier one.
  const long added_kib = *std::max_element(ours.list_added_kib.begin(), ours.list_added_kib.end());
  std::printf(
      "\nPeak memory a LIST adds to quenmore-ftp (VmHWM less VmRSS before, largest of the "
      "runs): %.1f MiB, %.0f bytes per entry\n",
      added_kib / 1024.0, added_kib * 1024.0 / static_cast<double>(entries));
  // The heap keeps what a listing freed for the next one instead of handing
  // it back, so this stays near the peak once a large folder was listed.
  std::printf("Resident memory of quenmore-ftp after all listings: %.1f MiB\n",
              ours.process->ResidentMemoryKiB() / 1024.0);
}

// Resident size idle, after the last listing and `seconds` later.
void PrintSettledMemory(const Server& ours, long idle_kib, int seconds) {
  const long after_kib = ours.process->ResidentMemoryKiB();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long settled_kib = ours.process->ResidentMemoryKiB();
  std::printf(
      "Resident memory of quenmore-ftp: idle %.1f MiB, after the last listing %.1f MiB, %d s "
      "later %.1f MiB (%+.1f MiB from idle)\n",
      idle_kib / 1024.0, after_kib / 1024.0, seconds, settled_kib / 1024.0,
      (settled_kib - idle_kib) / 1024.0);
}

int Run(const Options& options) {
  if (!options.ours_only && ::geteuid() != 0) {
    throw std::runtime_error("the peers need root here; run as root or use --ours-only");
  }
  const bool with_pure_ftpd = !options.ours_only && PureFtpdAvailable(options.pure_ftpd);
  WorkFolder work(options.dir, "qftp-list-bench");
  // Every server serves this root: only root may write it, as vsftpd wants.
  const fs::path root = work.path() / "root";
  fs::create_directory(root);
  std::fprintf(stderr, "making %ld entries ...\n", options.entries);
  const long folders = FillFolder(root / kFolderName, options.entries);
  PrintConfiguration(options, root, folders, with_pure_ftpd);

  Server ours;
  ours.name = "quenmore-ftp";
  ours.port = PickFreePort();
  ours.user = "bench";
  ours.password = "bench";
  ours.measure_memory = true;
  ours.process = StartQuenmore(options.program, root, work.path(), ours.port);
  const long idle_kib = ours.process->ResidentMemoryKiB();
  Server peer;
  Server pure;
  std::vector<Server*> servers{&ours};
  std::vector<const Server*> peers;
  if (!options.ours_only) {
    peer.name = "vsftpd";
    peer.port = PickFreePort();
    peer.user = "anonymous";
    peer.password = "bench@";
    peer.process = StartVsftpd(options.vsftpd, root, work.path(), peer.port, "");
    servers.push_back(&peer);
    peers.push_back(&peer);
  }
  if (with_pure_ftpd) {
    pure.name = "pure-ftpd";
    pure.port = PickFreePort();
    pure.user = "anonymous";
    pure.password = "bench@";
    pure.process = StartPureFtpd(options.pure_ftpd, root, work.path(), pure.port, false);
    servers.push_back(&pure);
    peers.push_back(&pure);
  }
  std::fprintf(stderr, "LIST ...\n");
  Alternate<Server>(servers, options.repeats,
                    [&](Server& server, int) { MeasureList(server, options.entries); });
  std::fprintf(stderr, "NLST ...\n");
  Alternate<Server>(servers, options.repeats,
                    [&](Server& server, int) { MeasureNames(server, options.entries); });
  PrintFigures(ours, peers, options.entries);
  if (options.settle_seconds > 0) PrintSettledMemory(ours, idle_kib, options.settle_seconds);
  return 0;
}

}  // namespace
}  // namespace qftp::bench

int main(int argc, char** argv) {
  try {
    return qftp::bench::Run(qftp::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "list_bench: %s\n", error.what());
    return 1;
  }
}
