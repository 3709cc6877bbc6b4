// Many clients at once against one passive port range: starts quenmore-ftp
// (PassivePorts set to a free range), vsftpd (pasv_min_port/pasv_max_port)
// and pure-ftpd (-p; only when unpacked, see bench/fetch-pure-ftpd.sh), each
// peer on another range of the same size, on loopback, serves all the same
// files (hard-linked), and lets `--clients` clients, released together, each
// download `--files` files of `--size-mib` MiB one after another, every
// download on a new passive data connection.
//
// Prints per server: refused or failed transfers, aggregate MB/s (all bytes
// over the wall time from release to the last client done, median of the
// runs), and the peak memory of its whole process tree (Pss summed over the
// server and its children, sampled every 50 ms; the peers fork per session),
// then quenmore-ftp's figures as ratios to the better peer's.
//
// Usage: parallel_transfer_bench [--clients N] [--files N] [--size-mib N]
//                                [--ports N] [--repeats N] [--dir FOLDER]
//                                [--program PATH] [--vsftpd PATH]
//                                [--pure-ftpd PATH]
// The peers need root (they change root and user per session; pure-ftpd
// runs in a mount namespace of its own).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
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

struct Options : ServerOptions {
  Options() { repeats = 3; }

  int clients = 20;
  int files = 5;
  std::int64_t size_mib = 20;
  int ports = 100;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  ReadCommandLine(argc, argv, options,
                  [&options](const std::string& word, const std::string& value) {
                    if (word == "--clients") {
                      options.clients = std::stoi(value);
                    } else if (word == "--files") {
                      options.files = std::stoi(value);
                    } else if (word == "--size-mib") {
                      options.size_mib = std::stoll(value);
                    } else if (word == "--ports") {
                      options.ports = std::stoi(value);
                    } else {
                      return false;
                    }
                    return true;
                  });
  if (options.clients <= 0 || options.files <= 0 || options.size_mib <= 0 || options.ports < 2 ||
      options.ports > 10000 || options.repeats <= 0) {
    throw std::runtime_error("counts and sizes must be positive, ports 2 to 10000");
  }
  return options;
}

std::string FileName(int index) {
  return "file-" + std::to_string(index) + ".bin";
}

struct Server {
  std::string name;
  std::uint16_t port = 0;
  std::uint16_t low = 0;  // the passive range
  std::uint16_t high = 0;
  std::string user;
  std::string password;
  fs::path root;
  std::unique_ptr<ServerProcess> process;

  std::vector<double> megabytes_per_second;
  long failures = 0;
  long peak_kib = -1;
};

void LinkFiles(const Options& options, const fs::path& work, const fs::path& root) {
  for (int i = 0; i < options.files; ++i) {
    fs::create_hard_link(work / FileName(i), root / FileName(i));
  }
}

void StartOurs(Server& server, const Options& options, const fs::path& work) {
  server.root = work / "quenmore-root";
  fs::create_directory(server.root);
  LinkFiles(options, work, server.root);
  server.name = "quenmore-ftp";
  server.port = PickFreePort();
  server.low = PickFreePortRange(static_cast<std::uint16_t>(options.ports));
  server.high = static_cast<std::uint16_t>(server.low + options.ports - 1);
  server.user = "bench";
  server.password = "bench";
  server.process = StartQuenmore(options.program, server.root, work, server.port,
                                 std::to_string(server.low) + "-" + std::to_string(server.high));
}

// A peer's root, port and passive range; the range does not overlap those
// of the servers started before, which are not listening on theirs yet.
void PreparePeer(Server& server, const std::string& name, const Options& options,
                 const fs::path& work, const std::vector<Server*>& before) {
  server.root = work / (name + "-root");
  fs::create_directory(server.root);
  LinkFiles(options, work, server.root);
  server.name = name;
  server.port = PickFreePort();
  auto overlaps = [&] {
    return std::any_of(before.begin(), before.end(), [&](const Server* other) {
      return server.low <= other->high && other->low < server.low + options.ports;
    });
  };
  do {
    server.low = PickFreePortRange(static_cast<std::uint16_t>(options.ports));
  } while (overlaps());
  server.high = static_cast<std::uint16_t>(server.low + options.ports - 1);
  server.user = "anonymous";
  server.password = "bench@";
}

void StartVsftpd(Server& server, const Options& options, const fs::path& work,
                 const std::vector<Server*>& before) {
  PreparePeer(server, "vsftpd", options, work, before);
  server.process =
      bench::StartVsftpd(options.vsftpd, server.root, work, server.port,
                         "write_enable=NO\npasv_min_port=" + std::to_string(server.low) +
                             "\npasv_max_port=" + std::to_string(server.high) + "\n");
}

void StartPureFtpd(Server& server, const Options& options, const fs::path& work,
                   const std::vector<Server*>& before) {
  PreparePeer(server, "pure-ftpd", options, work, before);
  server.process = bench::StartPureFtpd(options.pure_ftpd, server.root, work, server.port, false,
                                        server.low, server.high);
}

// Keeps the files inside quenmore-ftp's recent-file window.
void TouchFiles(const Options& options, const fs::path& work) {
  for (int i = 0; i < options.files; ++i) {
    fs::last_write_time(work / FileName(i), fs::file_time_type::clock::now());
  }
}

// One client: logs in and downloads every file; a refused or failed transfer
// is counted and the client goes on with a new connection.
long RunClient(const Server& server, const Options& options, std::int64_t size, std::latch& start,
               std::atomic<std::int64_t>& bytes) {
  long failures = 0;
  start.arrive_and_wait();
  std::unique_ptr<FtpClient> client;
  for (int i = 0; i < options.files; ++i) {
    try {
      if (!client) {
        client = std::make_unique<FtpClient>(server.port);
        client->Login(server.user, server.password);
      }
      const std::int64_t received = client->Retrieve(FileName(i));
      bytes += received;
      if (received != size) ++failures;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s: %s\n", server.name.c_str(), FileName(i).c_str(), error.what());
      ++failures;
      client.reset();
    }
  }
  try {
    if (client) client->Quit();
  } catch (const std::exception&) {
  }
  return failures;
}

void MeasureParallel(Server& server, const Options& options, std::int64_t size) {
  std::latch start(options.clients + 1);
  std::atomic<std::int64_t> bytes{0};
  std::atomic<long> failures{0};
  std::atomic<bool> done{false};
  std::atomic<long> peak{-1};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), server.process->TreeMemoryKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < options.clients; ++c) {
    clients.emplace_back([&] { failures += RunClient(server, options, size, start, bytes); });
  }
  start.arrive_and_wait();
  const auto begin = Clock::now();
  for (std::thread& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  done = true;
  sampler.join();
  server.failures += failures;
  server.peak_kib = std::max(server.peak_kib, peak.load());
  server.megabytes_per_second.push_back(static_cast<double>(bytes) / 1e6 / seconds);
}

int Run(const Options& options) {
  if (::geteuid() != 0) throw std::runtime_error("the peers need root here");
  const bool with_pure_ftpd = PureFtpdAvailable(options.pure_ftpd);
  WorkFolder work(options.dir, "qftp-parallel-bench");
  const std::int64_t size = options.size_mib << 20;
  std::fprintf(stderr, "writing %d files of %lld MiB ...\n", options.files,
               static_cast<long long>(options.size_mib));
  for (int i = 0; i < options.files; ++i) {
    WritePayload(work.path() / FileName(i), size, 0x9E3779B97F4A7C15ull + i);
  }
  Server ours;
  StartOurs(ours, options, work.path());
  std::vector<Server*> servers{&ours};
  Server vsftpd;
  StartVsftpd(vsftpd, options, work.path(), servers);
  servers.push_back(&vsftpd);
  Server pure;
  if (with_pure_ftpd) {
    StartPureFtpd(pure, options, work.path(), servers);
    servers.push_back(&pure);
  }
  Alternate<Server>(servers, options.repeats, [&](Server& server, int run) {
    std::fprintf(stderr, "run %d: %s ...\n", run + 1, server.name.c_str());
    TouchFiles(options, work.path());
    MeasureParallel(server, options, size);
  });

  const long transfers = static_cast<long>(options.clients) * options.files * options.repeats;
  std::printf("Configuration\n");
  PrintHost();
  std::printf("  %ld cores; %d clients at once, each %d downloads of %lld MiB (PASV, TYPE I,\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), options.clients, options.files,
              static_cast<long long>(options.size_mib));
  std::printf("  a new data connection each); passive ranges of %d ports; %d runs, servers\n",
              options.ports, options.repeats);
  std::printf("  alternating, median shown; memory: peak Pss of the process tree\n");
  PrintVsftpd(options.vsftpd, "anonymous, seccomp_sandbox=NO, write_enable=NO");
  if (with_pure_ftpd) {
    PrintPureFtpd(options.pure_ftpd, "-i, -p on its passive range");
  }
  std::printf("\n");
  std::printf("%-14s %-13s %-12s %-16s %s\n", "", "passive range", "MB/s", "refused/failed",
              "peak memory");
  for (const Server* server : servers) {
    const std::string range = std::to_string(server->low) + "-" + std::to_string(server->high);
    std::printf("%-14s %-13s %-12.1f %4ld of %-7ld %.1f MiB\n", server->name.c_str(), range.c_str(),
                Median(server->megabytes_per_second), server->failures, transfers,
                server->peak_kib / 1024.0);
  }
  std::vector<double> peer_rates;
  std::vector<double> peer_memory;
  for (const Server* peer : servers) {
    if (peer == &ours) continue;
    peer_rates.push_back(Median(peer->megabytes_per_second));
    peer_memory.push_back(static_cast<double>(peer->peak_kib));
  }
  std::printf(
      "\nquenmore-ftp / the better peer: MB/s %.2fx (above 1: faster), peak memory %.2fx "
      "(below 1: less)\n",
      Median(ours.megabytes_per_second) / Best(peer_rates),
      static_cast<double>(ours.peak_kib) / Best(peer_memory, true));
  std::printf("\nRuns (MB/s):");
  for (const Server* server : servers) {
    std::printf(" %s", server->name.c_str());
    for (double value : server->megabytes_per_second) std::printf(" %.0f", value);
    std::printf(";");
  }
  std::printf("\n");
  return ours.failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qftp::bench

int main(int argc, char** argv) {
  try {
    return qftp::bench::Run(qftp::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "parallel_transfer_bench: %s\n", error.what());
    return 1;
  }
}
