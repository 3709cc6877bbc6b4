// FTP over TLS side by side: starts quenmore-ftp with TLS=explicit and
// vsftpd with TLS forced for anonymous logins and data (from the
// distribution's package, started here as a plain process on a free port,
// never as a system service) on loopback, both on the same certificate and
// key made for the run, serves both the same file (one inode, hard-linked
// into each server's folder), and measures in one run, servers alternating:
//   RETR of the file under PROT P, STOR of the file under PROT P, and
//   sessions per second (connect, AUTH TLS, handshake, USER/PASS, QUIT, one
//   after another, each a full handshake).
// Every protected data connection resumes its control connection's TLS
// session, which both servers are set to demand.
// quenmore-ftp runs three times: TLS with SyncUploads=false (vsftpd does not
// flush), TLS with SyncUploads=true (its default: every upload flushed before
// 226; STOR only) and without TLS (TLS=off, SyncUploads=false), so that the
// figures also show what TLS costs it over clear FTP.
// Prints the median of each with the spread of the runs (min-max), the ratio
// quenmore-ftp / vsftpd (above 1: quenmore-ftp is faster) and quenmore-ftp
// TLS / clear, with the configuration beside the figures.
//
// Usage: tls_transfer_bench [--size-mib N] [--repeats N] [--sessions N]
//                           [--certificate ecdsa|rsa] [--dir FOLDER]
//                           [--program PATH] [--vsftpd PATH]
// vsftpd needs root (it changes root and user per session).
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bench_setup.h"
#include "support/ftp_client.h"
#include "support/server_process.h"
#include "support/tls_ftp_client.h"
#include "support/tls_setup.h"
#include "support/transfer_servers.h"
#include "support/unique_fd.h"

namespace qftp::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFileName = "payload.bin";

struct Options : ServerOptions {
  Options() { repeats = 5; }

  std::int64_t size_mib = 1024;
  int sessions = 200;
  std::string certificate = "ecdsa";
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 >= argc) throw std::runtime_error(word + " needs a value");
    const std::string value = argv[++i];
    if (options.Take(word, value)) continue;
    if (word == "--size-mib") {
      options.size_mib = std::stoll(value);
    } else if (word == "--sessions") {
      options.sessions = std::stoi(value);
    } else if (word == "--certificate") {
      options.certificate = value;
    } else {
      throw std::runtime_error("unknown option " + word);
    }
  }
  if (options.size_mib <= 0 || options.repeats <= 0 || options.sessions <= 0) {
    throw std::runtime_error("sizes and counts must be positive");
  }
  return options;
}

struct Server : MeasuredServer {
  bool tls = true;
  std::string negotiated;  // protocol and cipher of the first TLS session
  std::vector<double> retrieve_seconds;
  std::vector<double> store_seconds;
  std::vector<double> sessions_per_second;
};

struct Certificate {
  fs::path certificate;
  fs::path key;
};

// Each instance has a folder of its own for its root, settings and log.
void StartOurs(Server& server, const Options& options, const fs::path& work,
               const Certificate& certificate, bool tls, bool sync_uploads) {
  const std::string tail = std::string(tls ? "tls" : "clear") + (sync_uploads ? "-sync" : "");
  const fs::path home = work / ("quenmore-" + tail);
  const fs::path root = PrepareOurs(server, "quenmore-ftp/" + tail, home, work / kFileName);
  server.tls = tls;
  server.process =
      StartQuenmoreTls(options.program, root, home, server.port, tls ? "explicit" : "off",
                       certificate.certificate, certificate.key, sync_uploads);
}

// Anonymous access, TLS forced for the login and every data connection, data
// connections made to resume the control session. It asks for no client
// certificate, as quenmore-ftp does not: both handshakes carry the same
// messages.
void StartVsftpd(Server& server, const Options& options, const fs::path& work,
                 const Certificate& certificate) {
  const fs::path root = work / "vsftpd-root";
  PrepareAnonymousPeer(server, "vsftpd", root, work / kFileName);
  server.process =
      bench::StartVsftpd(options.vsftpd, root, work, server.port,
                         "write_enable=YES\nanon_upload_enable=YES\nanon_umask=022\n"
                         "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                         "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_request_cert=NO\n"
                         "rsa_cert_file=" +
                             certificate.certificate.string() +
                             "\nrsa_private_key_file=" + certificate.key.string() + "\n");
}

void Note(Server& server, const TlsFtpClient& client) {
  if (server.negotiated.empty()) {
    server.negotiated = client.Protocol() + " " + client.Cipher() + " " + client.KeyExchangeGroup();
  }
}

void MeasureRetrieve(Server& server, const fs::path& payload, std::int64_t size) {
  TouchNow(payload);
  ReadThrough(payload);
  std::int64_t received = 0;
  double seconds = 0;
  if (server.tls) {
    TlsFtpClient client(server.port);
    client.Login(server.user, server.password);
    client.ProtectData();
    Note(server, client);
    const auto start = Clock::now();
    received = client.Retrieve(kFileName);
    seconds = Seconds(Clock::now() - start);
    client.Quit();
  } else {
    FtpClient client(server.port);
    client.Login(server.user, server.password);
    const auto start = Clock::now();
    received = client.Retrieve(kFileName);
    seconds = Seconds(Clock::now() - start);
    client.Quit();
  }
  CheckRetrieved(server, received, size);
  server.retrieve_seconds.push_back(seconds);
}

// `mapped` is the payload, mapped and faulted in once for the whole run.
void MeasureStore(Server& server, const fs::path& payload, const char* mapped, std::int64_t size,
                  int run) {
  ReadThrough(payload);
  const std::string name = "upload-" + std::to_string(run) + ".bin";
  double seconds = 0;
  if (server.tls) {
    TlsFtpClient client(server.port);
    client.Login(server.user, server.password);
    client.ProtectData();
    const auto start = Clock::now();
    client.Store(server.upload_prefix + name, mapped, size);
    seconds = Seconds(Clock::now() - start);
    client.Quit();
  } else {
    UniqueFd source(::open(payload.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) throw std::runtime_error("open " + payload.string());
    FtpClient client(server.port);
    client.Login(server.user, server.password);
    const auto start = Clock::now();
    client.Store(server.upload_prefix + name, source.get(), size);
    seconds = Seconds(Clock::now() - start);
    client.Quit();
  }
  RemoveStoredUpload(server, name, size);
  server.store_seconds.push_back(seconds);
}

void MeasureSessions(Server& server, int sessions) {
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    if (server.tls) {
      TlsFtpClient client(server.port);
      client.Login(server.user, server.password);
      client.Quit();
    } else {
      FtpClient client(server.port);
      client.Login(server.user, server.password);
      client.Quit();
    }
  }
  server.sessions_per_second.push_back(sessions / Seconds(Clock::now() - start));
}

// The payload mapped read-only with every page faulted in, so that the
// client's uploads read it without page faults or copies.
class MappedFile {
 public:
  MappedFile(const fs::path& file, std::int64_t size) : size_(static_cast<std::size_t>(size)) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw std::runtime_error("open " + file.string());
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
    if (at == MAP_FAILED) throw std::runtime_error("mmap " + file.string());
    bytes_ = static_cast<const char*>(at);
  }
  ~MappedFile() { ::munmap(const_cast<char*>(bytes_), size_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* bytes() const { return bytes_; }

 private:
  std::size_t size_;
  const char* bytes_ = nullptr;
};

void PrintConfiguration(const Options& options, const fs::path& work) {
  std::printf("Configuration\n");
  PrintHost();
  PrintPayload(options.size_mib, work);
  std::printf(
      "  runs:       %d per figure, servers alternating, median (min-max) shown; sessions: %d "
      "in a row per run, each a full handshake\n",
      options.repeats, options.sessions);
  std::printf("  certificate: %s, self-signed, the same files for both servers\n",
              options.certificate == "rsa" ? "RSA 2048" : "ECDSA P-256");
  std::printf(
      "  client:     loopback, AUTH TLS, PBSZ 0, PROT P, PASV, TYPE I; OpenSSL %s, no "
      "certificate check, read-ahead 256 KiB; RETR decrypted and dropped, STOR from a "
      "mapped file in 1 MiB writes then close_notify; every data connection resumes the "
      "control session (checked)\n",
      OpenSSL_version(OPENSSL_VERSION_STRING));
  std::printf("  kernel TLS: %s\n", KernelTlsState().c_str());
  std::printf(
      "  ours:       %s, TLS=explicit: SyncUploads=false, and SyncUploads=true (its "
      "default) for STOR; TLS=off with SyncUploads=false for the clear figures\n",
      options.program.c_str());
  PrintVsftpd(options.vsftpd,
              "anonymous, seccomp_sandbox=NO, ssl_enable, allow_anon_ssl, force_anon_logins_ssl, "
              "force_anon_data_ssl, require_ssl_reuse, ssl_request_cert=NO; no flush");
}

// "123.4 (120.0-125.1)" for values already in the unit shown.
std::string Spread(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.1f (%.1f-%.1f)", Median(values), *low, *high);
  return text;
}

std::vector<double> Rates(const std::vector<double>& seconds, double mib) {
  std::vector<double> rates;
  for (double value : seconds) rates.push_back(mib / value);
  return rates;
}

void PrintFigures(const Server& ours, const Server& sync, const Server& clear, const Server& peer,
                  std::int64_t size) {
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("\nNegotiated: %s: %s; %s: %s\n\n", ours.name.c_str(), ours.negotiated.c_str(),
              peer.name.c_str(), peer.negotiated.c_str());
  std::printf("%-24s %-30s %-30s %-7s %-30s %s\n", "", "quenmore-ftp TLS", "vsftpd TLS", "ratio",
              "quenmore-ftp clear", "TLS/clear");
  auto row = [](const char* label, const std::vector<double>& mine,
                const std::vector<double>& theirs, const std::vector<double>* plain,
                const char* unit) {
    std::string clear_text = "-";
    char clear_ratio[16] = "-";
    if (plain != nullptr) {
      clear_text = Spread(*plain) + " " + unit;
      std::snprintf(clear_ratio, sizeof clear_ratio, "%.2f", Median(mine) / Median(*plain));
    }
    std::printf("%-24s %-30s %-30s %-7.2f %-30s %s\n", label, (Spread(mine) + " " + unit).c_str(),
                (Spread(theirs) + " " + unit).c_str(), Median(mine) / Median(theirs),
                clear_text.c_str(), clear_ratio);
  };
  const auto clear_retrieve = Rates(clear.retrieve_seconds, mib);
  const auto clear_store = Rates(clear.store_seconds, mib);
  row("RETR, PROT P", Rates(ours.retrieve_seconds, mib), Rates(peer.retrieve_seconds, mib),
      &clear_retrieve, "MiB/s");
  row("STOR, SyncUploads=false", Rates(ours.store_seconds, mib), Rates(peer.store_seconds, mib),
      &clear_store, "MiB/s");
  row("STOR, SyncUploads=true", Rates(sync.store_seconds, mib), Rates(peer.store_seconds, mib),
      nullptr, "MiB/s");
  row("sessions, AUTH TLS", ours.sessions_per_second, peer.sessions_per_second,
      &clear.sessions_per_second, "/s");
  std::printf(
      "\nratio: quenmore-ftp TLS / vsftpd TLS (above 1: quenmore-ftp is faster); TLS/clear: "
      "quenmore-ftp TLS / quenmore-ftp clear\n");
  std::printf("\nRuns (seconds per transfer; sessions: per second)\n");
  for (const Server* server : {&ours, &sync, &clear, &peer}) {
    const std::string runs = RunsLine({{"RETR", server->retrieve_seconds, "%.3f"},
                                       {"STOR", server->store_seconds, "%.3f"},
                                       {"sessions", server->sessions_per_second, "%.0f"}});
    std::printf("  %-24s %s\n", server->name.c_str(), runs.c_str());
  }
  std::printf("\nload after the run: %s\n", CommandOutput("cut -d' ' -f1-3 /proc/loadavg").c_str());
}

int Run(const Options& options) {
  if (::geteuid() != 0) throw std::runtime_error("vsftpd needs root here; run as root");
  // A server that leaves mid-write must fail the run, not kill it.
  std::signal(SIGPIPE, SIG_IGN);
  WorkFolder work(options.dir, "qftp-tls-bench");
  PrintConfiguration(options, work.path());
  std::fflush(stdout);
  const fs::path payload = work.path() / kFileName;
  const std::int64_t size = options.size_mib << 20;
  Certificate certificate{work.path() / "bench-cert.pem", work.path() / "bench-key.pem"};
  MakeCertificate(options.certificate, certificate.certificate, certificate.key);
  std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(options.size_mib));
  WritePayload(payload, size);
  const MappedFile mapped(payload, size);

  Server ours;
  Server sync;
  Server clear;
  Server peer;
  StartOurs(ours, options, work.path(), certificate, true, false);
  StartOurs(sync, options, work.path(), certificate, true, true);
  StartOurs(clear, options, work.path(), certificate, false, false);
  StartVsftpd(peer, options, work.path(), certificate);
  // RETR and sessions do not depend on SyncUploads: the SyncUploads=true
  // instance runs STOR alone.
  std::vector<Server*> servers{&ours, &peer, &clear};
  std::vector<Server*> storing{&ours, &peer, &sync, &clear};

  std::fprintf(stderr, "RETR ...\n");
  Alternate<Server>(servers, options.repeats,
                    [&](Server& server, int) { MeasureRetrieve(server, payload, size); });
  std::fprintf(stderr, "STOR ...\n");
  Alternate<Server>(storing, options.repeats, [&](Server& server, int run) {
    MeasureStore(server, payload, mapped.bytes(), size, run);
  });
  std::fprintf(stderr, "sessions ...\n");
  Alternate<Server>(servers, options.repeats,
                    [&](Server& server, int) { MeasureSessions(server, options.sessions); });
  PrintFigures(ours, sync, clear, peer, size);
  return 0;
}

}  // namespace
}  // namespace qftp::bench

int main(int argc, char** argv) {
  try {
    return qftp::bench::Run(qftp::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tls_transfer_bench: %s\n", error.what());
    return 1;
  }
}
