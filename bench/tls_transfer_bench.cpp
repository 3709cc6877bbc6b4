// FTP over TLS side by side: starts quenmore-ftp with TLS=explicit and the
// peers vsftpd and pure-ftpd (from the distribution's packages, started here
// as plain processes on free ports, never as system services; pure-ftpd only
// when unpacked, see bench/fetch-pure-ftpd.sh) on loopback, all on the same
// certificate and key made for the run, serves all the same file (one inode,
// hard-linked into each server's folder), and measures in one run, servers
// alternating:
//   RETR of the file under PROT P, STOR of the file under PROT P, and
//   sessions per second (connect, AUTH TLS, handshake, USER/PASS, QUIT, one
//   after another, each a full handshake),
// with the CPU time (user and system, the server's whole process tree) each
// server spends per GiB on RETR and STOR.
// The client uses TLS for the login and every data connection (PBSZ 0,
// PROT P) and offers every data connection the control session. The servers:
//   quenmore-ftp: TLS=explicit (TLS offered, not forced: forcing it, as
//     TLS=required does, changes no step the client takes here) and
//     TLSRequireSessionReuse=true: a data connection must resume the control
//     connection's session;
//   vsftpd: ssl_enable, force_anon_logins_ssl and force_anon_data_ssl (TLS
//     required for the login and the data), require_ssl_reuse: the same
//     demand for resumption;
//   pure-ftpd: -Y 3 (TLS for the login and the data), the certificate and
//     key in one PEM file (-2). It has no setting to demand session reuse
//     and issues no session to resume, so its data connections make full
//     handshakes (the client offers resumption to every server and checks
//     it where the server demands it).
// quenmore-ftp runs three times: TLS with SyncUploads=false (the peers do not
// flush), TLS with SyncUploads=true (its default: every upload flushed before
// 226; STOR only, compared with the peers' unflushed STOR) and without TLS
// (TLS=off, SyncUploads=false), so that the figures also show what TLS costs
// it over clear FTP.
// Prints the median of each with the spread of the runs (min-max), the ratio
// of quenmore-ftp to the better peer (above 1: quenmore-ftp is better than
// both) and quenmore-ftp TLS / clear, with the configuration beside the
// figures.
//
// Usage: tls_transfer_bench [--size-mib N] [--repeats N] [--sessions N]
//                           [--certificate ecdsa|rsa] [--dir FOLDER]
//                           [--program PATH] [--vsftpd PATH] [--pure-ftpd PATH]
// The peers need root (they change root and user per session; pure-ftpd
// runs in a mount namespace of its own).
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
  ReadCommandLine(argc, argv, options,
                  [&options](const std::string& word, const std::string& value) {
                    if (word == "--size-mib") {
                      options.size_mib = std::stoll(value);
                    } else if (word == "--sessions") {
                      options.sessions = std::stoi(value);
                    } else if (word == "--certificate") {
                      options.certificate = value;
                    } else {
                      return false;
                    }
                    return true;
                  });
  if (options.size_mib <= 0 || options.repeats <= 0 || options.sessions <= 0) {
    throw std::runtime_error("sizes and counts must be positive");
  }
  return options;
}

struct Server : MeasuredServer {
  bool tls = true;
  // Data connections fail unless they resume the control session (the
  // servers that demand it); the others are only asked.
  bool require_resumption = true;
  bool data_resumed = true;  // every protected data connection so far resumed
  std::string negotiated;    // protocol and cipher of the first TLS session
  std::string data_cipher;   // and of its first protected data connection
  std::vector<double> retrieve_seconds;
  std::vector<double> store_seconds;
  std::vector<double> sessions_per_second;
  // CPU seconds of the server's process tree per GiB moved.
  std::vector<double> retrieve_cpu;
  std::vector<double> store_cpu;
};

struct Certificate {
  fs::path certificate;
  fs::path key;
  fs::path combined;  // both in one file, for pure-ftpd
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

// Anonymous access with uploads, TLS required for the login and every data
// connection (-Y 3), its default cipher suites. It resumes no session.
void StartPureFtpd(Server& server, const Options& options, const fs::path& work,
                   const Certificate& certificate) {
  const fs::path root = work / "pure-ftpd-root";
  PrepareAnonymousPeer(server, "pure-ftpd", root, work / kFileName);
  server.require_resumption = false;
  server.process = bench::StartPureFtpd(options.pure_ftpd, root, work, server.port, true, 0, 0,
                                        {"-Y", "3", "-2", certificate.combined.string()});
}

void Note(Server& server, const TlsFtpClient& client) {
  if (server.negotiated.empty()) {
    server.negotiated = client.Protocol() + " " + client.Cipher() + " " + client.KeyExchangeGroup();
  }
  if (server.data_cipher.empty()) server.data_cipher = client.DataCipher();
  if (client.DataConnections() > 0 && !client.DataResumed()) server.data_resumed = false;
}

// CPU seconds per GiB between two readings of the server's process tree.
double CpuPerGiB(double before, double after, std::int64_t size) {
  if (before < 0 || after < 0) throw std::runtime_error("cannot read the server's CPU time");
  return (after - before) / (static_cast<double>(size) / (1 << 30));
}

void MeasureRetrieve(Server& server, const fs::path& payload, std::int64_t size) {
  TouchNow(payload);
  ReadThrough(payload);
  std::int64_t received = 0;
  double seconds = 0;
  double cpu_before = 0;
  double cpu_after = 0;
  if (server.tls) {
    TlsFtpClient client(server.port, server.require_resumption);
    client.Login(server.user, server.password);
    client.ProtectData();
    cpu_before = server.process->TreeCpuSeconds();
    const auto start = Clock::now();
    received = client.Retrieve(kFileName);
    seconds = Seconds(Clock::now() - start);
    cpu_after = server.process->TreeCpuSeconds();
    Note(server, client);
    client.Quit();
  } else {
    FtpClient client(server.port);
    client.Login(server.user, server.password);
    cpu_before = server.process->TreeCpuSeconds();
    const auto start = Clock::now();
    received = client.Retrieve(kFileName);
    seconds = Seconds(Clock::now() - start);
    cpu_after = server.process->TreeCpuSeconds();
    client.Quit();
  }
  CheckRetrieved(server, received, size);
  server.retrieve_seconds.push_back(seconds);
  server.retrieve_cpu.push_back(CpuPerGiB(cpu_before, cpu_after, size));
}

// `mapped` is the payload, mapped and faulted in once for the whole run.
void MeasureStore(Server& server, const fs::path& payload, const char* mapped, std::int64_t size,
                  int run) {
  ReadThrough(payload);
  const std::string name = "upload-" + std::to_string(run) + ".bin";
  double seconds = 0;
  double cpu_before = 0;
  double cpu_after = 0;
  if (server.tls) {
    TlsFtpClient client(server.port, server.require_resumption);
    client.Login(server.user, server.password);
    client.ProtectData();
    cpu_before = server.process->TreeCpuSeconds();
    const auto start = Clock::now();
    client.Store(server.upload_prefix + name, mapped, size);
    seconds = Seconds(Clock::now() - start);
    cpu_after = server.process->TreeCpuSeconds();
    Note(server, client);
    client.Quit();
  } else {
    UniqueFd source(::open(payload.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) throw std::runtime_error("open " + payload.string());
    FtpClient client(server.port);
    client.Login(server.user, server.password);
    cpu_before = server.process->TreeCpuSeconds();
    const auto start = Clock::now();
    client.Store(server.upload_prefix + name, source.get(), size);
    seconds = Seconds(Clock::now() - start);
    cpu_after = server.process->TreeCpuSeconds();
    client.Quit();
  }
  RemoveStoredUpload(server, name, size);
  server.store_seconds.push_back(seconds);
  server.store_cpu.push_back(CpuPerGiB(cpu_before, cpu_after, size));
}

void MeasureSessions(Server& server, int sessions) {
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    if (server.tls) {
      TlsFtpClient client(server.port, server.require_resumption);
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

void PrintConfiguration(const Options& options, const fs::path& work, bool with_pure_ftpd) {
  std::printf("Configuration\n");
  PrintHost();
  PrintPayload(options.size_mib, work);
  std::printf(
      "  runs:       %d per figure, servers alternating (STORs after one unmeasured upload), "
      "median (min-max) shown; sessions: %d in a row per run, each a full handshake; CPU: user "
      "and system time of the server's whole process tree during the transfer, per GiB\n",
      options.repeats, options.sessions);
  std::printf("  certificate: %s, self-signed, the same key and certificate for every server\n",
              options.certificate == "rsa" ? "RSA 2048" : "ECDSA P-256");
  std::printf(
      "  client:     loopback, AUTH TLS, PBSZ 0, PROT P, PASV, TYPE I; OpenSSL %s, no "
      "certificate check, read-ahead 256 KiB; RETR decrypted and dropped, STOR from a "
      "mapped file in 1 MiB writes then close_notify; every data connection offers the "
      "control session (resumption checked where the server demands it)\n",
      OpenSSL_version(OPENSSL_VERSION_STRING));
  std::printf("  kernel TLS: %s\n", KernelTlsState().c_str());
  std::printf(
      "  ours:       %s, TLS=explicit, TLSRequireSessionReuse=true: SyncUploads=false, and "
      "SyncUploads=true (its default) for STOR; TLS=off with SyncUploads=false for the clear "
      "figures\n",
      options.program.c_str());
  PrintVsftpd(options.vsftpd,
              "anonymous, seccomp_sandbox=NO, ssl_enable, allow_anon_ssl, force_anon_logins_ssl, "
              "force_anon_data_ssl, require_ssl_reuse, ssl_request_cert=NO; no flush");
  if (with_pure_ftpd) {
    PrintPureFtpd(options.pure_ftpd,
                  "uploads into up/, -Y 3: TLS required for the login and the data, -2 with "
                  "certificate and key in one PEM file, default cipher suites; no setting to "
                  "demand session reuse; no flush");
  }
}

// "123.4 (120.0-125.1)" for values already in the unit shown, with
// `decimals` decimals.
std::string Spread(const std::vector<double>& values, int decimals = 1) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[80];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, Median(values), decimals, *low,
                decimals, *high);
  return text;
}

std::vector<double> Rates(const std::vector<double>& seconds, double mib) {
  std::vector<double> rates;
  for (double value : seconds) rates.push_back(mib / value);
  return rates;
}

// One figure of one server: its runs, the unit and how many decimals.
struct Figure {
  std::vector<double> values;
  const char* unit;
  int decimals;
};

std::string Shown(const Figure& figure) {
  return Spread(figure.values, figure.decimals) + " " + figure.unit;
}

// `peers` vsftpd and maybe pure-ftpd.
void PrintFigures(const Server& ours, const Server& sync, const Server& clear,
                  const std::vector<const Server*>& peers, std::int64_t size) {
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("\nNegotiated (control connection; data connections)\n");
  std::vector<const Server*> tls_servers{&ours};
  tls_servers.insert(tls_servers.end(), peers.begin(), peers.end());
  for (const Server* server : tls_servers) {
    std::printf("  %-18s %s; %s, %s\n", server->name.c_str(), server->negotiated.c_str(),
                server->data_cipher.c_str(),
                server->data_resumed ? "each resumed the control session"
                                     : "full handshakes (no session resumed)");
  }
  std::printf("\n%-26s %-30s", "", "quenmore-ftp TLS");
  for (const Server* peer : peers) std::printf(" %-30s", (peer->name + " TLS").c_str());
  std::printf(" %-7s %-30s %s\n", "ratio", "quenmore-ftp clear", "TLS/clear");
  // `lower_is_better`: the ratio is then the better peer's / ours, so that
  // above 1 always means quenmore-ftp is better than both.
  auto row = [&](const char* label, const Figure& mine, const std::vector<Figure>& theirs,
                 const Figure* plain, bool lower_is_better) {
    std::printf("%-26s %-30s", label, Shown(mine).c_str());
    std::vector<double> medians;
    for (const Figure& figure : theirs) {
      std::printf(" %-30s", Shown(figure).c_str());
      medians.push_back(Median(figure.values));
    }
    const double best = Best(medians, lower_is_better);
    const double ratio = lower_is_better ? best / Median(mine.values) : Median(mine.values) / best;
    std::string clear_text = "-";
    char clear_ratio[16] = "-";
    if (plain != nullptr) {
      clear_text = Shown(*plain);
      std::snprintf(clear_ratio, sizeof clear_ratio, "%.2f",
                    Median(mine.values) / Median(plain->values));
    }
    char ratio_text[16];
    std::snprintf(ratio_text, sizeof ratio_text, "%.2fx", ratio);
    std::printf(" %-7s %-30s %s\n", ratio_text, clear_text.c_str(), clear_ratio);
  };
  auto of_peers = [&](const std::function<Figure(const Server&)>& figure) {
    std::vector<Figure> figures;
    for (const Server* peer : peers) figures.push_back(figure(*peer));
    return figures;
  };
  auto retrieve_rate = [&](const Server& server) {
    return Figure{Rates(server.retrieve_seconds, mib), "MiB/s", 1};
  };
  auto store_rate = [&](const Server& server) {
    return Figure{Rates(server.store_seconds, mib), "MiB/s", 1};
  };
  auto sessions = [](const Server& server) { return Figure{server.sessions_per_second, "/s", 1}; };
  auto retrieve_cpu = [](const Server& server) { return Figure{server.retrieve_cpu, "s", 2}; };
  auto store_cpu = [](const Server& server) { return Figure{server.store_cpu, "s", 2}; };

  const Figure clear_retrieve = retrieve_rate(clear);
  const Figure clear_store = store_rate(clear);
  const Figure clear_sessions = sessions(clear);
  row("RETR, PROT P", retrieve_rate(ours), of_peers(retrieve_rate), &clear_retrieve, false);
  row("STOR, SyncUploads=false", store_rate(ours), of_peers(store_rate), &clear_store, false);
  row("STOR, SyncUploads=true", store_rate(sync), of_peers(store_rate), nullptr, false);
  row("sessions, AUTH TLS", sessions(ours), of_peers(sessions), &clear_sessions, false);
  std::printf("server CPU per GiB\n");
  const Figure clear_retrieve_cpu = retrieve_cpu(clear);
  const Figure clear_store_cpu = store_cpu(clear);
  row("  RETR, PROT P", retrieve_cpu(ours), of_peers(retrieve_cpu), &clear_retrieve_cpu, true);
  row("  STOR, SyncUploads=false", store_cpu(ours), of_peers(store_cpu), &clear_store_cpu, true);
  row("  STOR, SyncUploads=true", store_cpu(sync), of_peers(store_cpu), nullptr, true);
  std::printf(
      "\nratio: quenmore-ftp TLS against the better peer's TLS, above 1: quenmore-ftp is better "
      "than both (rates: ours / the better peer's; CPU: the better peer's / ours); the "
      "SyncUploads=true STOR against the peers' unflushed STOR (they do not flush)\n"
      "TLS/clear: quenmore-ftp TLS / quenmore-ftp clear; CPU: user and system seconds of the "
      "server's whole process tree per GiB moved\n");
  std::printf(
      "\nRuns (seconds per transfer; sessions: per second; CPU: seconds per GiB; "
      "quenmore-ftp/tls-sync: SyncUploads=true)\n");
  std::vector<const Server*> shown{&ours, &sync, &clear};
  shown.insert(shown.end(), peers.begin(), peers.end());
  for (const Server* server : shown) {
    const std::string runs = RunsLine({{"RETR", server->retrieve_seconds, "%.3f"},
                                       {"STOR", server->store_seconds, "%.3f"},
                                       {"sessions", server->sessions_per_second, "%.0f"},
                                       {"RETR CPU", server->retrieve_cpu, "%.2f"},
                                       {"STOR CPU", server->store_cpu, "%.2f"}});
    std::printf("  %-24s %s\n", server->name.c_str(), runs.c_str());
  }
  std::printf("\nload after the run: %s\n", CommandOutput("cut -d' ' -f1-3 /proc/loadavg").c_str());
}

int Run(const Options& options) {
  if (::geteuid() != 0) throw std::runtime_error("the peers need root here; run as root");
  // A server that leaves mid-write must fail the run, not kill it.
  std::signal(SIGPIPE, SIG_IGN);
  const bool with_pure_ftpd = PureFtpdAvailable(options.pure_ftpd);
  WorkFolder work(options.dir, "qftp-tls-bench");
  PrintConfiguration(options, work.path(), with_pure_ftpd);
  std::fflush(stdout);
  const fs::path payload = work.path() / kFileName;
  const std::int64_t size = options.size_mib << 20;
  Certificate certificate{work.path() / "bench-cert.pem", work.path() / "bench-key.pem",
                          work.path() / "bench-cert-and-key.pem"};
  MakeCertificate(options.certificate, certificate.certificate, certificate.key);
  WriteCombinedPem(certificate.certificate, certificate.key, certificate.combined);
  std::fprintf(stderr, "writing %lld MiB ...\n", static_cast<long long>(options.size_mib));
  WritePayload(payload, size);
  const MappedFile mapped(payload, size);

  Server ours;
  Server sync;
  Server clear;
  Server vsftpd;
  Server pure;
  StartOurs(ours, options, work.path(), certificate, true, false);
  StartOurs(sync, options, work.path(), certificate, true, true);
  StartOurs(clear, options, work.path(), certificate, false, false);
  StartVsftpd(vsftpd, options, work.path(), certificate);
  std::vector<const Server*> peers{&vsftpd};
  // RETR and sessions do not depend on SyncUploads: the SyncUploads=true
  // instance runs STOR alone.
  std::vector<Server*> servers{&ours, &vsftpd, &clear};
  std::vector<Server*> storing{&ours, &vsftpd, &sync, &clear};
  if (with_pure_ftpd) {
    StartPureFtpd(pure, options, work.path(), certificate);
    peers.push_back(&pure);
    servers.insert(servers.begin() + 2, &pure);
    storing.insert(storing.begin() + 2, &pure);
  }

  std::fprintf(stderr, "RETR ...\n");
  Alternate<Server>(servers, options.repeats,
                    [&](Server& server, int) { MeasureRetrieve(server, payload, size); });
  std::fprintf(stderr, "STOR ...\n");
  // As in the transfer benchmark: every measured upload follows another's
  // deleted file, whose memory it reuses; so the first gets one too,
  // unmeasured.
  MeasureStore(*storing.front(), payload, mapped.bytes(), size, options.repeats);
  storing.front()->store_seconds.clear();
  storing.front()->store_cpu.clear();
  Alternate<Server>(storing, options.repeats, [&](Server& server, int run) {
    MeasureStore(server, payload, mapped.bytes(), size, run);
  });
  std::fprintf(stderr, "sessions ...\n");
  Alternate<Server>(servers, options.repeats,
                    [&](Server& server, int) { MeasureSessions(server, options.sessions); });
  PrintFigures(ours, sync, clear, peers, size);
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
