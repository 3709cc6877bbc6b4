/*
 * Prepares what a TLS benchmark needs before its first transfer: a self-signed certificate with
 * its key, the two joined in one PEM file, and a server process configured to use them.
 * MakeCertificate has to run first, because WriteCombinedPem reads both files and StartQuenmoreTls
 * names them in the settings. The functions pass results on through files at the caller's paths.
 */
#include "support/tls_setup.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace qftp::bench {

namespace fs = std::filesystem;

void MakeCertificate(const std::string& kind, const fs::path& certificate, const fs::path& key) {
  std::string algorithm;
  if (kind == "ecdsa") {
    algorithm = "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
  } else if (kind == "rsa") {
    algorithm = "-newkey rsa:2048";
  } else {
    throw std::runtime_error("unknown certificate kind " + kind + " (ecdsa or rsa)");
  }
  const std::string command = "openssl req -x509 -nodes -sha256 -days 2 " + algorithm +
                              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1" +
                              " -keyout '" + key.string() + "' -out '" + certificate.string() +
                              "' >/dev/null 2>&1";
  // openssl's own output went to /dev/null, so the exception carries the whole command to run by
  // hand.
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("openssl could not make a certificate: " + command);
  }
}

void WriteCombinedPem(const fs::path& certificate, const fs::path& key, const fs::path& combined) {
  {
    std::ofstream out(combined, std::ios::binary | std::ios::trunc);
    for (const fs::path& part : {certificate, key}) {
      std::ifstream in(part, std::ios::binary);
      if (!in) throw std::runtime_error("read " + part.string());
      // An empty part inserts no characters, which sets failbit on out and ends in the write
      // exception below.
      out << in.rdbuf();
    }
    // The destructor would swallow a failed last write; flushing here turns a full disk into an
    // exception.
    if (!out.flush()) throw std::runtime_error("write " + combined.string());
  }
  fs::permissions(combined, fs::perms::owner_read | fs::perms::owner_write);
}

std::unique_ptr<ServerProcess> StartQuenmoreTls(const std::string& program, const fs::path& root,
                                                const fs::path& work, std::uint16_t port,
                                                const std::string& tls, const fs::path& certificate,
                                                const fs::path& key, bool sync_uploads) {
  // The file names are fixed: two servers given the same work folder would overwrite each other's
  // settings and log.
  const fs::path settings = work / "quenmore-ftp.ini";
  std::ofstream out(settings);
  out << "[AppSettings]\nDataDir=" << root.string()
      << "\nIgnoreExtension=true\nSyncUploads=" << (sync_uploads ? "true" : "false")
      << "\nTLS=" << tls << "\nMaxSessionsPerAddress=0\n";
  if (tls != "off") {
    // Written although it is the default, so that the file says what was
    // measured.
    out << "TLSCertificate=" << certificate.string() << "\nTLSKey=" << key.string()
        << "\nTLSRequireSessionReuse=true\n";
  }
  // The settings must have left the stream's buffer before the process that is pointed at them
  // starts.
  out.close();
  return std::make_unique<ServerProcess>(
      program,
      std::vector<std::string>{"--console", "--port", std::to_string(port), "--data-port",
                               std::to_string(PickFreePort()), "--settings", settings.string()},
      (work / "quenmore-ftp.log").string(), port);
}

std::string KernelTlsState() {
  std::error_code error;
  // With the error_code overload a failed lookup counts as absent instead of throwing.
  if (!fs::exists("/proc/net/tls_stat", error)) return "none (no /proc/net/tls_stat)";
  return "present (/proc/net/tls_stat), not used by any server here";
}

}  // namespace qftp::bench
