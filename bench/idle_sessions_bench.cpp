// What idle sessions cost: starts quenmore-ftp (the built program), vsftpd
// and pure-ftpd (only when unpacked, see bench/fetch-pure-ftpd.sh) on
// loopback and, one server at a time, logs in `--sessions` sessions (5,000)
// and holds them open without a command. While they are held it measures
// the server's memory (Pss summed over its whole process tree from
// /proc/PID/smaps_rollup: the peers fork per session, this program is one
// process with a thread per session), the CPU time its tree spends over
// `--idle-seconds` of idleness, and the time one more client takes from
// connect to 230 (median of `--logins` tries). Then it closes the sessions
// and waits for the server to be back to its tasks before them. On the last
// run of this program it stops it with every session still connected and
// prints how long that took.
//
// Prints per server the figures and this program's memory and login time as
// ratios to each peer's and to the better peer's.
//
// Usage: idle_sessions_bench [--sessions N] [--idle-seconds N] [--logins N]
//                            [--repeats N] [--dir FOLDER] [--program PATH]
//                            [--vsftpd PATH] [--pure-ftpd PATH]
// The peers need root (they change root and user per session; pure-ftpd
// runs in a mount namespace of its own).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_setup.h"
#include "support/ftp_client.h"
#include "support/server_process.h"
#include "support/transfer_servers.h"

namespace qftp::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The peers end idle sessions after this long; ours does by default
// (IdleTimeout). All get the same so that none drops the first sessions
// while the last ones log in.
constexpr int kIdleBoundSeconds = 900;
// How long closed sessions may take to be gone from a server.
constexpr auto kDrainDeadline = std::chrono::seconds(60);

// Threads that open the held sessions.
constexpr int kOpeners = 16;

struct Options : ServerOptions {
  Options() { repeats = 1; }

  int sessions = 5000;
  int idle_seconds = 10;
  int logins = 5;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  ReadCommandLine(argc, argv, options,
                  [&options](const std::string& word, const std::string& value) {
                    if (word == "--sessions") {
                      options.sessions = std::stoi(value);
                    } else if (word == "--idle-seconds") {
                      options.idle_seconds = std::stoi(value);
                    } else if (word == "--logins") {
                      options.logins = std::stoi(value);
                    } else {
                      return false;
                    }
                    return true;
                  });
  if (options.sessions <= 0 || options.idle_seconds <= 0 || options.logins <= 0 ||
      options.repeats <= 0) {
    throw std::runtime_error("counts and durations must be positive");
  }
  return options;
}

struct Server {
  std::string name;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::unique_ptr<ServerProcess> process;

  std::vector<double> memory_kib;  // Pss of the tree with the sessions held
  std::vector<double> base_kib;    // the same before them
  std::vector<double> tasks;       // tasks of the tree with the sessions held
  std::vector<double> login_ms;    // median honest login of each run
  std::vector<double> idle_cpu;    // share of one core, in %
  double stop_ms = -1;             // ours: stop with the sessions connected
  bool stopped_on_term = false;
};

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Every session is one descriptor here, the honest logins one more each.
rlim_t RaiseOwnDescriptorLimit(int sessions) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const auto wanted = static_cast<rlim_t>(sessions) + 256;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    throw std::runtime_error("the hard descriptor limit " + std::to_string(limit.rlim_max) +
                             " is below the " + std::to_string(wanted) + " needed");
  }
  // The servers inherit it: the peers' listeners need nothing near it, and
  // ours raises its own soft limit to the hard one anyway.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit");
  return limit.rlim_cur;
}

// Pss and tasks settle a moment after the last login (the peers' session
// processes finish setting up after 230).
void Settle() {
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

// Bounded wait until closed sessions are gone from `server`.
void Drain(const Server& server, long tasks_before) {
  const auto until = Clock::now() + kDrainDeadline;
  long tasks = server.process->TreeTaskCount();
  while (tasks > tasks_before && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tasks = server.process->TreeTaskCount();
  }
  if (tasks > tasks_before) {
    std::fprintf(stderr, "%s: still %ld tasks (%ld before the sessions) after %lld s\n",
                 server.name.c_str(), tasks, tasks_before,
                 static_cast<long long>(kDrainDeadline.count()));
  }
}

// `count` logged-in sessions, opened by a few threads at once: the peers
// take tens of milliseconds per login on a busy machine, mostly waiting.
std::vector<std::unique_ptr<FtpClient>> OpenSessions(const Server& server, int count) {
  std::vector<std::unique_ptr<FtpClient>> sessions(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::string failure;
  auto open = [&] {
    for (int i; !failed && (i = next++) < count;) {
      try {
        auto session = std::make_unique<FtpClient>(server.port);
        session->Login(server.user, server.password);
        sessions[static_cast<std::size_t>(i)] = std::move(session);
      } catch (const std::exception& error) {
        const std::lock_guard lock(mutex);
        if (!failed.exchange(true))
          failure = "session " + std::to_string(i + 1) + ": " + error.what();
      }
    }
  };
  std::vector<std::jthread> openers;
  for (int t = 0; t < kOpeners; ++t) openers.emplace_back(open);
  openers.clear();
  if (failed) throw std::runtime_error(server.name + ": " + failure);
  return sessions;
}

double HonestLoginMs(const Server& server) {
  const auto begin = Clock::now();
  FtpClient client(server.port);
  client.Login(server.user, server.password);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  client.Quit();
  return ms;
}

void MeasureHeld(Server& server, const Options& options, bool stop_while_held) {
  Settle();
  const long tasks_before = server.process->TreeTaskCount();
  server.base_kib.push_back(static_cast<double>(server.process->TreeMemoryKiB()));

  const auto login_start = Clock::now();
  std::vector<std::unique_ptr<FtpClient>> sessions = OpenSessions(server, options.sessions);
  std::fprintf(stderr, "  %d sessions logged in in %.1f s\n", options.sessions,
               Seconds(Clock::now() - login_start));
  Settle();

  std::vector<double> logins;
  for (int i = 0; i < options.logins; ++i) logins.push_back(HonestLoginMs(server));
  server.login_ms.push_back(Median(logins));

  const double cpu_before = server.process->TreeCpuSeconds();
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const double cpu = server.process->TreeCpuSeconds() - cpu_before;
  server.idle_cpu.push_back(100.0 * cpu / Seconds(Clock::now() - idle_start));

  server.memory_kib.push_back(static_cast<double>(server.process->TreeMemoryKiB()));
  server.tasks.push_back(static_cast<double>(server.process->TreeTaskCount()));

  if (stop_while_held) {
    const auto stop_start = Clock::now();
    server.stopped_on_term = server.process->Stop();
    server.stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count();
    return;
  }
  // Closed as a client that goes away does: no QUIT.
  sessions.clear();
  Drain(server, tasks_before);
}

int Run(const Options& options) {
  if (::geteuid() != 0) throw std::runtime_error("the peers need root here");
  const rlim_t descriptors = RaiseOwnDescriptorLimit(options.sessions);
  const bool with_pure_ftpd = PureFtpdAvailable(options.pure_ftpd);
  WorkFolder work(options.dir, "qftp-idle-bench");

  Server ours;
  ours.name = "quenmore-ftp";
  ours.port = PickFreePort();
  ours.user = "bench";
  ours.password = "bench";
  const fs::path our_root = work.path() / "quenmore-root";
  fs::create_directory(our_root);
  ours.process = StartQuenmore(options.program, our_root, work.path(), ours.port);
  std::vector<Server*> servers{&ours};

  // The peers' roots: only root may write them (vsftpd refuses otherwise).
  Server vsftpd;
  vsftpd.name = "vsftpd";
  vsftpd.port = PickFreePort();
  vsftpd.user = "anonymous";
  vsftpd.password = "bench@";
  const fs::path vsftpd_root = work.path() / "vsftpd-root";
  fs::create_directory(vsftpd_root);
  // StartVsftpd already sets max_clients=0 and max_per_ip=0: no caps.
  vsftpd.process = StartVsftpd(
      options.vsftpd, vsftpd_root, work.path(), vsftpd.port,
      "write_enable=NO\nidle_session_timeout=" + std::to_string(kIdleBoundSeconds) + "\n");
  servers.push_back(&vsftpd);

  // A little over the sessions: the honest client and the start probe too.
  const int pure_clients = options.sessions + 16;
  Server pure;
  if (with_pure_ftpd) {
    pure.name = "pure-ftpd";
    pure.port = PickFreePort();
    pure.user = "anonymous";
    pure.password = "bench@";
    const fs::path pure_root = work.path() / "pure-ftpd-root";
    fs::create_directory(pure_root);
    pure.process = StartPureFtpd(options.pure_ftpd, pure_root, work.path(), pure.port, false, 0, 0,
                                 {"-I", std::to_string(kIdleBoundSeconds / 60)}, pure_clients);
    servers.push_back(&pure);
  }

  // Ours is stopped with its sessions held on its last run.
  int ours_runs = 0;
  Alternate<Server>(servers, options.repeats, [&](Server& server, int run) {
    std::fprintf(stderr, "run %d: %s ...\n", run + 1, server.name.c_str());
    const bool last_of_ours = &server == &ours && ++ours_runs == options.repeats;
    MeasureHeld(server, options, last_of_ours);
  });

  std::printf("Configuration\n");
  PrintHost();
  std::printf("  %d sessions logged in (USER/PASS from 127.0.0.1, %d at a time) and held idle;\n",
              options.sessions, kOpeners);
  std::printf("  memory: Pss summed over the server's process tree (smaps_rollup) while held;\n");
  std::printf("  login: connect to 230 of one more client while held, median of %d; idle CPU:\n",
              options.logins);
  std::printf("  the tree's over %d s; %d run(s), servers alternating, median shown\n",
              options.idle_seconds, options.repeats);
  std::printf("  quenmore-ftp: MaxSessionsPerAddress=0, IdleTimeout %d s (default); descriptor\n",
              kIdleBoundSeconds);
  std::printf("                limit %llu (the benchmark's soft limit raised to the hard one)\n",
              static_cast<unsigned long long>(descriptors));
  PrintVsftpd(options.vsftpd,
              "anonymous, seccomp_sandbox=NO, write_enable=NO, limits raised: "
              "max_clients=0 max_per_ip=0, idle_session_timeout=" +
                  std::to_string(kIdleBoundSeconds));
  if (with_pure_ftpd) {
    PrintPureFtpd(options.pure_ftpd,
                  "-i, -I " + std::to_string(kIdleBoundSeconds / 60) + "; limits raised: -c/-C " +
                      std::to_string(pure_clients),
                  pure_clients);
  }
  std::printf("\n");
  std::printf("%-14s %-11s %-12s %-10s %-7s %-10s %s\n", "", "memory", "per session", "before",
              "tasks", "login", "idle CPU");
  for (const Server* server : servers) {
    const double held = Median(server->memory_kib);
    const double before = Median(server->base_kib);
    std::printf("%-14s %-11s %-12s %-10s %-7.0f %-10s %.3f%%\n", server->name.c_str(),
                Format("%.1f MiB", held / 1024).c_str(),
                Format("%.1f KiB", (held - before) / options.sessions).c_str(),
                Format("%.1f MiB", before / 1024).c_str(), Median(server->tasks),
                Format("%.2f ms", Median(server->login_ms)).c_str(), Median(server->idle_cpu));
  }

  std::printf("\nquenmore-ftp / peer (below 1: less memory, faster login):\n");
  std::vector<double> peer_memory;
  std::vector<double> peer_login;
  const double our_memory = Median(ours.memory_kib);
  const double our_login = Median(ours.login_ms);
  for (const Server* peer : servers) {
    if (peer == &ours) continue;
    peer_memory.push_back(Median(peer->memory_kib));
    peer_login.push_back(Median(peer->login_ms));
    std::printf("  / %-12s memory %.3fx, login %.3fx\n", peer->name.c_str(),
                our_memory / peer_memory.back(), our_login / peer_login.back());
  }
  std::printf("  / the better   memory %.3fx, login %.3fx\n", our_memory / Best(peer_memory, true),
              our_login / Best(peer_login, true));
  std::printf("\nquenmore-ftp stopped with %d sessions connected in %.1f ms (%s)\n",
              options.sessions, ours.stop_ms,
              ours.stopped_on_term ? "on SIGTERM" : "did not end on SIGTERM: killed");

  std::printf("\nRuns:\n");
  for (const Server* server : servers) {
    std::vector<double> mebibytes;
    for (double kib : server->memory_kib) mebibytes.push_back(kib / 1024);
    std::printf("  %-14s %s\n", server->name.c_str(),
                RunsLine({{"memory MiB", mebibytes, "%.1f"},
                          {"login ms", server->login_ms, "%.2f"},
                          {"idle CPU %", server->idle_cpu, "%.3f"}})
                    .c_str());
  }
  return ours.stopped_on_term ? 0 : 1;
}

}  // namespace
}  // namespace qftp::bench

int main(int argc, char** argv) {
  try {
    return qftp::bench::Run(qftp::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "idle_sessions_bench: %s\n", error.what());
    return 1;
  }
}
