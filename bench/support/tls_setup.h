// What the TLS benchmark adds to bench_setup.h: a certificate every server
// uses, and quenmore-ftp started with its TLS settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/server_process.h"

namespace qftp::bench {

// A self-signed certificate for 127.0.0.1 and its unencrypted key, as PEM
// files, made with the openssl command-line tool: `kind` "ecdsa" (P-256) or
// "rsa" (2048 bits). Throws std::runtime_error when the tool fails.
void MakeCertificate(const std::string& kind, const std::filesystem::path& certificate,
                     const std::filesystem::path& key);

// `certificate` followed by `key` in one PEM file `combined`, readable by
// its owner only, for a server that takes both from one file.
void WriteCombinedPem(const std::filesystem::path& certificate, const std::filesystem::path& key,
                      const std::filesystem::path& combined);

// quenmore-ftp serving `root` on `port` with TLS=`tls` ("off", "explicit",
// ...), the given certificate and key and TLSRequireSessionReuse=true unless
// `tls` is "off", and
// SyncUploads=`sync_uploads`; its settings and log in `work`, passive
// connections on one free port.
std::unique_ptr<ServerProcess> StartQuenmoreTls(
    const std::string& program, const std::filesystem::path& root,
    const std::filesystem::path& work, std::uint16_t port, const std::string& tls,
    const std::filesystem::path& certificate, const std::filesystem::path& key, bool sync_uploads);

// "none" when the kernel offers no TLS of its own (no /proc/net/tls_stat),
// else a short description.
std::string KernelTlsState();

}  // namespace qftp::bench
