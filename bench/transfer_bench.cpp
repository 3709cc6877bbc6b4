// Transfers side by side: starts quenmore-ftp and the peers vsftpd and
// pure-ftpd (from the distribution's packages, started here as plain
// processes on free ports, never as system services; pure-ftpd only when
// unpacked, see bench/fetch-pure-ftpd.sh) on loopback, serves all the same
// file (one inode, hard-linked into each server's folder), and measures in
// one run, servers alternating:
//   RETR of the file, STOR of the file, sessions per second (connect, login,
//   QUIT, one after another), and many small STORs in one session (files
//   per second).
// quenmore-ftp runs twice, with SyncUploads=true (its default: every upload
// flushed to stable storage before 226) and with SyncUploads=false, so that
// both STOR figures show what the flush costs; the peers do not flush. The
// flushed uploads run after the unflushed ones, in a pass of their own,
// alternating with the disk's own rate for the same bytes (1 MiB writes,
// then fdatasync, as dd conv=fdatasync).
// Prints the median of each, every peer's own, and the ratio quenmore-ftp /
// the better peer (above 1: quenmore-ftp is faster than both), with the
// configuration beside the figures, and the peak resident memory of
// quenmore-ftp during each kind of transfer.
//
// Usage: transfer_bench [--size-mib N] [--repeats N] [--sessions N]
//                       [--small-files N] [--dir FOLDER] [--program PATH]
//                       [--vsftpd PATH] [--pure-ftpd PATH] [--rss]
//   --rss   quenmore-ftp only: the transfers and its peak memory (VmHWM).
// The peers need root (they change root and user per session; pure-ftpd
// runs in a mount namespace of its own).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_setup.h"
#include "support/ftp_client.h"
#include "support/server_process.h"
#include "support/transfer_servers.h"
#include "support/unique_fd.h"

namespace qftp::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFileName = "payload.bin";
constexpr const char* kSmallFileName = "small.bin";
constexpr std::int64_t kSmallSize = 4096;

struct Options : ServerOptions {
  Options() { repeats = 5; }

  std::int64_t size_mib = 1024;
  int sessions = 1000;
  int small_files = 1000;
  bool rss_only = false;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  ReadCommandLine(argc, argv, options,
                  [&options](const std::string& word, const std::string& value) {
                    if (word == "--rss") {
                      options.rss_only = true;
                    } else if (word == "--size-mib") {
                      options.size_mib = std::stoll(value);
                    } else if (word == "--sessions") {
                      options.sessions = std::stoi(value);
                    } else if (word == "--small-files") {
                      options.small_files = std::stoi(value);
                    } else {
                      return false;
                    }
                    return true;
                  },
                  {"--rss"});
  if (options.size_mib <= 0 || options.repeats <= 0 || options.sessions <= 0 ||
      options.small_files <= 0) {
    throw std::runtime_error("sizes and counts must be positive");
  }
  return options;
}

struct Server : MeasuredServer {
  std::vector<double> retrieve_seconds;
  std::vector<double> store_seconds;
  std::vector<double> sessions_per_second;
  std::vector<double> small_files_per_second;
  long retrieve_peak_kib = -1;
  long store_peak_kib = -1;
};

// Each instance has a folder of its own for its root, settings and log.
void StartOurs(Server& server, const Options& options, const fs::path& work, bool sync_uploads) {
  const fs::path home = work / (sync_uploads ? "quenmore-sync" : "quenmore-nosync");
  const fs::path root = PrepareOurs(server, sync_uploads ? "quenmore-ftp" : "quenmore-ftp/nosync",
                                    home, work / kFileName);
  server.process = StartQuenmore(options.program, root, home, server.port, "", sync_uploads);
}

void StartVsftpd(Server& server, const Options& options, const fs::path& work) {
  const fs::path root = work / "vsftpd-root";
  PrepareAnonymousPeer(server, "vsftpd", root, work / kFileName);
  server.process = bench::StartVsftpd(options.vsftpd, root, work, server.port,
                                      "write_enable=YES\nanon_upload_enable=YES\nanon_umask=022\n");
}

void StartPureFtpd(Server& server, const Options& options, const fs::path& work) {
  const fs::path root = work / "pure-ftpd-root";
  PrepareAnonymousPeer(server, "pure-ftpd", root, work / kFileName);
  server.process = bench::StartPureFtpd(options.pure_ftpd, root, work, server.port, true);
}

void MeasureRetrieve(Server& server, const fs::path& payload, std::int64_t size) {
  TouchNow(payload);
  ReadThrough(payload);
  FtpClient client(server.port);
  client.Login(server.user, server.password);
  server.process->ResetPeakMemory();
  const auto start = Clock::now();
  const std::int64_t received = client.Retrieve(kFileName);
  const double seconds = Seconds(Clock::now() - start);
  server.retrieve_peak_kib = std::max(server.retrieve_peak_kib, server.process->PeakMemoryKiB());
  client.Quit();
  CheckRetrieved(server, received, size);
  server.retrieve_seconds.push_back(seconds);
}

void MeasureStore(Server& server, const fs::path& payload, std::int64_t size, int run) {
  const std::string name = "upload-" + std::to_string(run) + ".bin";
  ReadThrough(payload);
  UniqueFd source(::open(payload.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) throw std::runtime_error("open " + payload.string());
  FtpClient client(server.port);
  client.Login(server.user, server.password);
  server.process->ResetPeakMemory();
  const auto start = Clock::now();
  client.Store(server.upload_prefix + name, source.get(), size);
  const double seconds = Seconds(Clock::now() - start);
  server.store_peak_kib = std::max(server.store_peak_kib, server.process->PeakMemoryKiB());
  client.Quit();
  RemoveStoredUpload(server, name, size);
  server.store_seconds.push_back(seconds);
}

// Seconds to write `payload` into a new file `target` in 1 MiB pieces and
// flush it, as dd bs=1M conv=fdatasync does: the disk's own rate for an
// upload's bytes. The file goes again afterwards (the next run syncs before
// it starts).
double MeasureDiskWrite(const fs::path& payload, const fs::path& target, std::int64_t size) {
  ReadThrough(payload);
  UniqueFd source(::open(payload.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) throw std::runtime_error("open " + payload.string());
  std::vector<char> piece(1 << 20);
  const auto start = Clock::now();
  {
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) throw std::runtime_error("create " + target.string());
    for (std::int64_t done = 0; done < size;) {
      const ssize_t got = ::read(source.get(), piece.data(), piece.size());
      if (got <= 0) throw std::runtime_error("read " + payload.string());
      if (::write(file.get(), piece.data(), static_cast<std::size_t>(got)) != got) {
        throw std::runtime_error("write " + target.string() + ": " + std::strerror(errno));
      }
      done += got;
    }
    if (::fdatasync(file.get()) != 0) throw std::runtime_error("fdatasync " + target.string());
  }
  const double seconds = Seconds(Clock::now() - start);
  fs::remove(target);
  return seconds;
}

// `files` uploads of the small file in one session, each on its own PASV
// connection as clients make them, TYPE I sent once.
void MeasureSmallStores(Server& server, const fs::path& small, int files, int run) {
  UniqueFd source(::open(small.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) throw std::runtime_error("open " + small.string());
  const std::string stem = "small-" + std::to_string(run) + "-";
  FtpClient client(server.port);
  client.Login(server.user, server.password);
  client.Expect("TYPE I", 200);
  const auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    client.StoreInCurrentType(server.upload_prefix + stem + std::to_string(i) + ".bin",
                              source.get(), kSmallSize);
  }
  const double seconds = Seconds(Clock::now() - start);
  client.Quit();
  int whole = 0;
  for (int i = 0; i < files; ++i) {
    const fs::path stored = server.upload_folder / (stem + std::to_string(i) + ".bin");
    std::error_code error;
    if (fs::file_size(stored, error) == static_cast<std::uintmax_t>(kSmallSize) && !error) ++whole;
    fs::remove(stored, error);
  }
  ::sync();
  if (whole != files) {
    throw std::runtime_error(server.name + " small STORs: " + std::to_string(whole) + " of " +
                             std::to_string(files) + " files stored whole");
  }
  server.small_files_per_second.push_back(files / seconds);
}

void MeasureSessions(Server& server, int sessions) {
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    FtpClient client(server.port);
    client.Login(server.user, server.password);
    client.Quit();
  }
  server.sessions_per_second.push_back(sessions / Seconds(Clock::now() - start));
}

void PrintConfiguration(const Options& options, const fs::path& work, bool with_pure_ftpd) {
  std::printf("Configuration\n");
  PrintHost();
  PrintPayload(options.size_mib, work);
  std::printf(
      "  runs:       %d per figure, servers alternating (unflushed STORs after one unmeasured "
      "upload; flushed STORs in a pass of their own after the others, beside the disk's own "
      "rate), median shown; sessions: %d in a row per "
      "run; small STORs: %d of %lld bytes in one session per run, a PASV each\n",
      options.repeats, options.sessions, options.small_files, static_cast<long long>(kSmallSize));
  std::printf(
      "  client:     loopback, PASV, TYPE I; RETR into recv(MSG_TRUNC), STOR by sendfile\n");
  std::printf("  ours:       %s, SyncUploads=true (its default: each upload flushed before 226)",
              options.program.c_str());
  if (!options.rss_only) std::printf("; a second instance with SyncUploads=false for STOR");
  std::printf("\n");
  if (!options.rss_only) {
    PrintVsftpd(options.vsftpd, "anonymous, seccomp_sandbox=NO, otherwise its defaults; no flush");
  }
  if (with_pure_ftpd) {
    PrintPureFtpd(options.pure_ftpd, "uploads into up/, otherwise its defaults");
  }
  std::printf("\n");
}

// `nosync` is the SyncUploads=false instance; `peers` vsftpd and maybe
// pure-ftpd. With --rss there is neither.
void PrintFigures(const Server& ours, const Server* nosync, const std::vector<const Server*>& peers,
                  std::int64_t size) {
  const double mib = static_cast<double>(size) / (1 << 20);
  auto rate = [&](const std::vector<double>& seconds) { return mib / Median(seconds); };
  std::printf("%-30s %-16s", "", "quenmore-ftp");
  for (const Server* peer : peers) std::printf(" %-16s", peer->name.c_str());
  std::printf("%s\n", peers.empty() ? "" : " ratio to the better peer");
  // Every figure is a rate: higher is better.
  auto row = [&](const char* label, double mine, const std::vector<double>& theirs,
                 const char* unit) {
    std::printf("%-30s %8.1f %-7s", label, mine, unit);
    for (double figure : theirs) std::printf(" %8.1f %-7s", figure, unit);
    if (!theirs.empty()) std::printf(" %.2fx", mine / Best(theirs));
    std::printf("\n");
  };
  auto of_peers = [&](const std::function<double(const Server&)>& figure) {
    std::vector<double> figures;
    for (const Server* peer : peers) figures.push_back(figure(*peer));
    return figures;
  };
  row("RETR", rate(ours.retrieve_seconds),
      of_peers([&](const Server& peer) { return rate(peer.retrieve_seconds); }), "MiB/s");
  const auto peer_store = of_peers([&](const Server& peer) { return rate(peer.store_seconds); });
  row("STOR, SyncUploads=true", rate(ours.store_seconds), peer_store, "MiB/s");
  if (nosync) row("STOR, SyncUploads=false", rate(nosync->store_seconds), peer_store, "MiB/s");
  if (!peers.empty() && !ours.sessions_per_second.empty()) {
    row("sessions", Median(ours.sessions_per_second),
        of_peers([](const Server& peer) { return Median(peer.sessions_per_second); }), "/s");
  }
  if (!peers.empty() && nosync && !ours.small_files_per_second.empty()) {
    const auto peer_small =
        of_peers([](const Server& peer) { return Median(peer.small_files_per_second); });
    row("4 KiB STORs, SyncUploads=true", Median(ours.small_files_per_second), peer_small,
        "files/s");
    row("4 KiB STORs, SyncUploads=false", Median(nosync->small_files_per_second), peer_small,
        "files/s");
  }
  std::printf(
      "\nRuns (seconds per transfer; sessions and small STORs: per second; "
      "quenmore-ftp/nosync: SyncUploads=false)\n");
  std::vector<const Server*> shown{&ours, nosync};
  shown.insert(shown.end(), peers.begin(), peers.end());
  for (const Server* server : shown) {
    if (!server) continue;
    const std::string runs = RunsLine({{"RETR", server->retrieve_seconds, "%.3f"},
                                       {"STOR", server->store_seconds, "%.3f"},
                                       {"sessions", server->sessions_per_second, "%.0f"},
                                       {"small STORs", server->small_files_per_second, "%.0f"}});
    std::printf("  %-20s %s\n", server->name.c_str(), runs.c_str());
  }
  std::printf(
      "\nPeak resident memory of quenmore-ftp (VmHWM, reset before each transfer): "
      "RETR %.1f MiB, STOR %.1f MiB, for a %.0f MiB file\n",
      ours.retrieve_peak_kib / 1024.0, ours.store_peak_kib / 1024.0, mib);
}

int Run(const Options& options) {
  if (!options.rss_only && ::geteuid() != 0) {
    throw std::runtime_error("the peers need root here; run as root or use --rss");
  }
  const bool with_pure_ftpd = !options.rss_only && PureFtpdAvailable(options.pure_ftpd);
  WorkFolder work(options.dir, "qftp-transfer-bench");
  PrintConfiguration(options, work.path(), with_pure_ftpd);
  const fs::path payload = work.path() / kFileName;
  const fs::path small = work.path() / kSmallFileName;
  const std::int64_t size = options.size_mib << 20;
  std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(options.size_mib));
  WritePayload(payload, size);
  WritePayload(small, kSmallSize, 0x2545F4914F6CDD1Dull);

  Server ours;
  StartOurs(ours, options, work.path(), true);
  Server nosync;
  Server peer;
  Server pure;
  std::vector<const Server*> peers;
  // RETR and sessions do not depend on SyncUploads: the default instance
  // alone runs them.
  std::vector<Server*> servers{&ours};
  // Unflushed uploads are compared side by side; the flushed ones run in a
  // pass of their own after them, so that the disk writing out what they
  // flushed never slows down an unflushed run next to them.
  std::vector<Server*> storing;
  if (!options.rss_only) {
    StartOurs(nosync, options, work.path(), false);
    StartVsftpd(peer, options, work.path());
    servers.push_back(&peer);
    storing = {&nosync, &peer};
    peers.push_back(&peer);
    if (with_pure_ftpd) {
      StartPureFtpd(pure, options, work.path());
      servers.push_back(&pure);
      storing.push_back(&pure);
      peers.push_back(&pure);
    }
  }
  std::fprintf(stderr, "RETR ...\n");
  Alternate<Server>(servers, options.repeats,
                    [&](Server& server, int) { MeasureRetrieve(server, payload, size); });
  std::fprintf(stderr, "STOR ...\n");
  // On a virtual machine whose host takes back memory left free for a few
  // seconds, taking it again made writing 1 GiB into the cache ten times
  // slower. Every measured upload follows another's deleted file, whose
  // memory it reuses; so the first gets one too, unmeasured.
  if (!storing.empty()) {
    MeasureStore(*storing.front(), payload, size, options.repeats);
    storing.front()->store_seconds.clear();
  }
  Alternate<Server>(storing, options.repeats,
                    [&](Server& server, int run) { MeasureStore(server, payload, size, run); });
  // The flushed uploads alternate with the disk's own rate for the same
  // bytes, as dd measures it. Each starts from a quiet disk (synced,
  // then a pause): without the pause the disk's runs took from 0.9 s to
  // 3.4 s by what had run and been deleted just before (a file system
  // mounted with online discard trims a deleted file's blocks afterwards).
  std::vector<double> disk_seconds;
  const auto settle = [] {
    ::sync();
    std::this_thread::sleep_for(std::chrono::seconds(5));
  };
  for (int run = 0; run < options.repeats; ++run) {
    const auto store = [&] {
      settle();
      MeasureStore(ours, payload, size, run);
    };
    const auto disk = [&] {
      settle();
      disk_seconds.push_back(MeasureDiskWrite(payload, work.path() / "disk-write.bin", size));
    };
    if (run % 2 == 0) {
      store();
      disk();
    } else {
      disk();
      store();
    }
  }
  if (!options.rss_only) {
    std::fprintf(stderr, "sessions ...\n");
    Alternate<Server>(servers, options.repeats,
                      [&](Server& server, int) { MeasureSessions(server, options.sessions); });
    std::fprintf(stderr, "small STORs ...\n");
    std::vector<Server*> flushing{&ours};
    for (auto* pass : {&storing, &flushing}) {
      Alternate<Server>(*pass, options.repeats, [&](Server& server, int run) {
        MeasureSmallStores(server, small, options.small_files, run);
      });
    }
  }
  PrintFigures(ours, options.rss_only ? nullptr : &nosync, peers, size);
  const double disk_rate = static_cast<double>(size) / (1 << 20) / Median(disk_seconds);
  const double flushed_rate = static_cast<double>(size) / (1 << 20) / Median(ours.store_seconds);
  std::printf(
      "\nFlushed STOR against the disk (the same bytes in 1 MiB writes, then fdatasync, as dd "
      "bs=1M conv=fdatasync): disk %.1f MiB/s, quenmore-ftp %.1f MiB/s, %.0f%% of the disk's "
      "rate\n  disk runs %s\n",
      disk_rate, flushed_rate, 100 * flushed_rate / disk_rate,
      RunsLine({{"write", disk_seconds, "%.3f"}}).c_str());
  return 0;
}

}  // namespace
}  // namespace qftp::bench

int main(int argc, char** argv) {
  try {
    return qftp::bench::Run(qftp::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "transfer_bench: %s\n", error.what());
    return 1;
  }
}
