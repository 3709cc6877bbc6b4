// What the transfer benchmarks share about the servers they measure: how a
// run reaches each one and where its uploads land, the folders each serves
// the payload from, and the checks after each timed transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace qftp::bench {

// One server under measurement. A benchmark's own record of a server derives
// from it and adds the figures it collects.
struct MeasuredServer {
  std::string name;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string upload_prefix;            // FTP path in front of an upload's name
  std::filesystem::path upload_folder;  // where its uploads land on disk
  std::unique_ptr<ServerProcess> process;
};

// Makes quenmore-ftp's root, `home`/root, with `payload` hard-linked into it
// (one inode for every server), and fills in `server`: `name`, a free port,
// the user bench, uploads into the root. Returns the root; the caller starts
// the process.
std::filesystem::path PrepareOurs(MeasuredServer& server, const std::string& name,
                                  const std::filesystem::path& home,
                                  const std::filesystem::path& payload);

// Makes a peer's root for anonymous access: `root`, which only root may write
// (vsftpd refuses a writable one), with `payload` hard-linked into it and a
// sub-folder up/ everyone may write for the uploads; fills in `server`:
// `name`, a free port, the user anonymous. The caller starts the process.
void PrepareAnonymousPeer(MeasuredServer& server, const std::string& name,
                          const std::filesystem::path& root, const std::filesystem::path& payload);

double Seconds(std::chrono::steady_clock::duration duration);

// Keeps `file` inside quenmore-ftp's recent-file window however long the run
// takes (the peers do not mind).
void TouchNow(const std::filesystem::path& file);

// Reads `file` through, so that every run starts with all of it in the page
// cache: hosts that page out cold file data on their own (proactive reclaim)
// would otherwise make whichever run comes next read part of it from the
// disk.
void ReadThrough(const std::filesystem::path& file);

// Throws std::runtime_error unless a RETR from `server` received `size` bytes.
void CheckRetrieved(const MeasuredServer& server, std::int64_t received, std::int64_t size);

// After a timed STOR of `size` bytes to `name`: removes the file the server
// stored and syncs, so that no writeback of this run goes on under the next;
// throws std::runtime_error when the file did not hold `size` bytes.
void RemoveStoredUpload(const MeasuredServer& server, const std::string& name, std::int64_t size);

// Prints "  file: ..." for the payload of `size_mib` MiB in `work`.
void PrintPayload(std::int64_t size_mib, const std::filesystem::path& work);

// One kind of figure of a server's runs, each value shown in `format`.
struct RunSeries {
  const char* what;
  const std::vector<double>& values;
  const char* format;
};
// The series that have values, each as its name and values, joined by " | "
// ("RETR 1.020 0.998 | sessions 812 790").
std::string RunsLine(std::initializer_list<RunSeries> series);

}  // namespace qftp::bench
