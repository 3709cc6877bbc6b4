// Whether the program's memory levels off under a long mixed load and comes
// back once the load ends. Starts the built program, measures its resident
// size (RSS, and Pss) idle, then every few seconds under the load, and 10 s
// after the load ended.
//
// Mixed load (default): N clients (200) for T seconds (600), each running
// sessions one after another: uploads (every accepted one checked byte for
// byte on disk), downloads, listings of a folder of some thousand entries,
// deletes, ABORs, and sessions dropped by hang-up or reset, also in the
// middle of transfers. Prints the figures at half time and at the end (5 and
// 10 minutes by default) and their ratio.
//
// TLS mode (--tls): waves of 500 sessions that make the TLS handshake after
// AUTH TLS, stay silent, and hang up together; prints the resident size at
// the peak of each wave and 10 s after it.
//
// Exit status: 1 when an accepted upload was lost or corrupted, 2 when the
// memory missed its targets (the end figure more than 20% above the half-time
// one; more than 16 MiB above idle 10 s after the load), else 0.
//
// Usage: soak_bench [--clients N] [--seconds T] [--entries N] [--sample-seconds S]
//                   [--settle-seconds S] [--tls] [--tls-sessions N] [--waves N]
//                   [--dir D] [--program P]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_setup.h"
#include "support/server_process.h"
#include "support/soak_session.h"
#include "support/tls_ftp_client.h"
#include "support/tls_setup.h"

namespace {

namespace fs = std::filesystem;
using namespace qftp::bench;
using Clock = std::chrono::steady_clock;

constexpr int kLongestRun = 3600;
constexpr long kBackWithinKiB = 16 << 10;
constexpr double kLevelRatio = 1.2;

struct Options : ServerOptions {
  int clients = 200;
  int seconds = 600;
  int entries = 2000;
  int sample_seconds = 5;
  int settle_seconds = 10;
  bool tls = false;
  int tls_sessions = 500;
  int waves = 3;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  ReadCommandLine(argc, argv, options,
                  [&options](const std::string& word, const std::string& value) {
                    const int number = std::atoi(value.c_str());
                    if (word == "--tls") {
                      options.tls = true;
                    } else if (word == "--clients") {
                      options.clients = std::max(1, number);
                    } else if (word == "--seconds") {
                      options.seconds = std::clamp(number, 10, kLongestRun);
                    } else if (word == "--entries") {
                      options.entries = std::max(0, number);
                    } else if (word == "--sample-seconds") {
                      options.sample_seconds = std::max(1, number);
                    } else if (word == "--settle-seconds") {
                      options.settle_seconds = std::max(0, number);
                    } else if (word == "--tls-sessions") {
                      options.tls_sessions = std::max(1, number);
                    } else if (word == "--waves") {
                      options.waves = std::max(1, number);
                    } else {
                      return false;
                    }
                    return true;
                  },
                  {"--tls"});
  return options;
}

// Each client needs a control and a data descriptor, the server as many.
void RaiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

struct Sample {
  double at = 0;  // seconds since the load started
  long rss_kib = -1;
  long pss_kib = -1;
};

Sample Measure(const ServerProcess& server, Clock::time_point start) {
  return {std::chrono::duration<double>(Clock::now() - start).count(), server.ResidentMemoryKiB(),
          server.TreeMemoryKiB()};
}

double MiB(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

void Print(const char* label, const Sample& sample) {
  std::printf("  %-26s RSS %7.1f MiB   Pss %7.1f MiB\n", label, MiB(sample.rss_kib),
              MiB(sample.pss_kib));
}

// The median RSS and Pss of the samples taken in the last `window` seconds.
Sample Settled(const std::vector<Sample>& samples, double window) {
  std::vector<double> rss, pss;
  for (const Sample& sample : samples) {
    if (sample.at < samples.back().at - window) continue;
    rss.push_back(static_cast<double>(sample.rss_kib));
    pss.push_back(static_cast<double>(sample.pss_kib));
  }
  return {samples.back().at, static_cast<long>(Median(rss)), static_cast<long>(Median(pss))};
}

// Files every client downloads, and a folder of `entries` to list.
std::vector<std::pair<std::string, std::int64_t>> FillRoot(const fs::path& root, int entries) {
  fs::create_directories(root);
  for (int i = 0; i < entries; ++i) {
    std::ofstream(root / ("entry-" + std::to_string(i) + ".txt")) << i << "\n";
    if (i % 50 == 0) fs::create_directories(root / ("folder-" + std::to_string(i)));
  }
  std::vector<std::pair<std::string, std::int64_t>> shared;
  for (const std::int64_t size :
       {std::int64_t{64} << 10, std::int64_t{1} << 20, std::int64_t{4} << 20}) {
    const std::string name = "shared-" + std::to_string(size) + ".bin";
    WritePayload(root / name, size, static_cast<std::uint64_t>(size));
    shared.emplace_back(name, size);
  }
  return shared;
}

// Downloads are allowed for five minutes after a file's last change.
void Refresh(const fs::path& root,
             const std::vector<std::pair<std::string, std::int64_t>>& shared) {
  for (const auto& file : shared) {
    std::error_code ignored;
    fs::last_write_time(root / file.first, fs::file_time_type::clock::now(), ignored);
  }
}

int RunMixed(const Options& options) {
  WorkFolder work(options.dir, "qftp-soak");
  SoakTarget target;
  target.root = work.path() / "root";
  target.shared_files = FillRoot(target.root, options.entries);
  target.port = PickFreePort();
  const std::uint16_t low = PickFreePortRange(400);
  const auto server = StartQuenmore(options.program, target.root, work.path(), target.port,
                                    std::to_string(low) + "-" + std::to_string(low + 399));

  std::printf("soak: %d clients for %d s, %d entries listed, program %s (pid %d)\n",
              options.clients, options.seconds, options.entries, options.program.c_str(),
              static_cast<int>(server->pid()));
  PrintHost();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Clock::time_point start = Clock::now();
  const Sample idle = Measure(*server, start);
  Print("idle before the load", idle);

  SoakTally tally;
  std::atomic<bool> stopping{false};
  std::vector<std::unique_ptr<SoakClient>> clients;
  std::vector<std::thread> threads;
  for (int i = 0; i < options.clients; ++i) {
    clients.push_back(std::make_unique<SoakClient>(target, tally, i));
    threads.emplace_back([&stopping, client = clients.back().get()] {
      while (!stopping.load()) client->RunSession();
    });
  }

  const double half = options.seconds / 2.0;
  // The figures are medians over a window before each mark: the resident
  // size swings by some MiB with the transfers in flight at a sample.
  const double window = std::min(60.0, options.seconds / 10.0);
  std::vector<Sample> samples;
  Sample at_half, at_end;
  auto last_refresh = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(options.sample_seconds));
    const Sample sample = Measure(*server, start);
    std::printf(
        "  %6.0f s  RSS %7.1f MiB  Pss %7.1f MiB  sessions %ld up %ld down %ld list %ld "
        "dele %ld abor %ld drop %ld fail %ld lost %ld\n",
        sample.at, MiB(sample.rss_kib), MiB(sample.pss_kib), tally.sessions.load(),
        tally.uploads_accepted.load(), tally.downloads.load(), tally.listings.load(),
        tally.deletes.load(), tally.aborts.load(), tally.drops.load(), tally.failures.load(),
        tally.uploads_lost.load());
    std::fflush(stdout);
    samples.push_back(sample);
    if (at_half.rss_kib < 0 && sample.at >= half) at_half = Settled(samples, window);
    if (Clock::now() - last_refresh > std::chrono::minutes(1)) {
      Refresh(target.root, target.shared_files);
      last_refresh = Clock::now();
    }
    if (sample.at >= options.seconds) {
      at_end = Settled(samples, window);
      break;
    }
  }
  stopping.store(true);
  for (std::thread& thread : threads) thread.join();
  const Sample ended = Measure(*server, start);
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
  const Sample settled = Measure(*server, start);
  for (const auto& client : clients) client->AuditKept();

  std::printf("figures:\n");
  Print("idle before the load", idle);
  char label[64];
  std::snprintf(label, sizeof label, "under load at %.0f s (*)", at_half.at);
  Print(label, at_half);
  std::snprintf(label, sizeof label, "under load at %.0f s (*)", at_end.at);
  Print(label, at_end);
  Print("load ended", ended);
  std::snprintf(label, sizeof label, "%d s after the load", options.settle_seconds);
  Print(label, settled);
  const double ratio =
      static_cast<double>(at_end.rss_kib) / static_cast<double>(std::max(1L, at_half.rss_kib));
  const long back = settled.rss_kib - idle.rss_kib;
  std::printf("  (*) median of the samples in the %.0f s before\n", window);
  std::printf("  end / half time: %.2f (target <= %.2f); after - idle: %.1f MiB (target <= %.0f)\n",
              ratio, kLevelRatio, MiB(back), MiB(kBackWithinKiB));
  std::printf(
      "work: %ld sessions, %ld uploads accepted and %ld checks, %ld downloads, %ld "
      "listings, %ld deletes, %ld aborts, %ld drops, %ld failures\n",
      tally.sessions.load(), tally.uploads_accepted.load(), tally.uploads_checked.load(),
      tally.downloads.load(), tally.listings.load(), tally.deletes.load(), tally.aborts.load(),
      tally.drops.load(), tally.failures.load());
  for (const std::string& note : tally.Notes()) std::printf("  note: %s\n", note.c_str());
  if (tally.uploads_lost.load() > 0) {
    std::printf("FAIL: %ld accepted uploads lost or corrupted\n", tally.uploads_lost.load());
    return 1;
  }
  const bool level = ratio <= kLevelRatio && back <= kBackWithinKiB;
  std::printf("%s\n", level ? "memory: levels off and comes back" : "memory: MISSED the targets");
  return level ? 0 : 2;
}

// Opens `count` TLS sessions on `threads` threads at once.
std::vector<std::unique_ptr<TlsFtpClient>> OpenTlsSessions(std::uint16_t port, int count,
                                                           long& failures) {
  constexpr int kOpeners = 8;
  std::vector<std::vector<std::unique_ptr<TlsFtpClient>>> parts(kOpeners);
  std::atomic<long> failed{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < kOpeners; ++t) {
    openers.emplace_back([&, t] {
      for (int i = t; i < count; i += kOpeners) {
        try {
          parts[t].push_back(std::make_unique<TlsFtpClient>(port));
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (std::thread& opener : openers) opener.join();
  std::vector<std::unique_ptr<TlsFtpClient>> all;
  for (auto& part : parts) {
    for (auto& client : part) all.push_back(std::move(client));
  }
  failures += failed.load();
  return all;
}

int RunTls(const Options& options) {
  WorkFolder work(options.dir, "qftp-soak-tls");
  const fs::path root = work.path() / "root";
  fs::create_directories(root);
  const fs::path certificate = work.path() / "cert.pem";
  const fs::path key = work.path() / "key.pem";
  MakeCertificate("ecdsa", certificate, key);
  const std::uint16_t port = PickFreePort();
  const auto server = StartQuenmoreTls(options.program, root, work.path(), port, "explicit",
                                       certificate, key, true);
  std::printf("soak --tls: %d waves of %d silent TLS sessions, program %s\n", options.waves,
              options.tls_sessions, options.program.c_str());
  PrintHost();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Clock::time_point start = Clock::now();
  const Sample idle = Measure(*server, start);
  Print("idle", idle);
  long failures = 0;
  Sample settled = idle;
  for (int wave = 1; wave <= options.waves; ++wave) {
    {
      auto sessions = OpenTlsSessions(port, options.tls_sessions, failures);
      char label[64];
      std::snprintf(label, sizeof label, "wave %d: %zu open", wave, sessions.size());
      Print(label, Measure(*server, start));
      // Hung up together without QUIT.
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
    settled = Measure(*server, start);
    char label[64];
    std::snprintf(label, sizeof label, "wave %d: %d s after", wave, options.settle_seconds);
    Print(label, settled);
    std::fflush(stdout);
  }
  const long back = settled.rss_kib - idle.rss_kib;
  std::printf("  after - idle: %.1f MiB (target <= %.0f); %ld sessions failed to open\n", MiB(back),
              MiB(kBackWithinKiB), failures);
  const bool ok = back <= kBackWithinKiB;
  std::printf("%s\n", ok ? "memory: comes back" : "memory: MISSED the target");
  return ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(argc, argv);
    RaiseDescriptorLimit();
    return options.tls ? RunTls(options) : RunMixed(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak_bench: %s\n", error.what());
    return 3;
  }
}
