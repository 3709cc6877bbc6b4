/*
 * Sets up folders and login details for servers under measurement, evens out file state between
 * runs, and checks and prints results. The Prepare functions fill a MeasuredServer, which the
 * checks read later. RemoveStoredUpload belongs after the clock has stopped, since its sync would
 * otherwise count as transfer time.
 */
#include "support/transfer_servers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/bench_setup.h"
#include "support/unique_fd.h"

namespace qftp::bench {

namespace fs = std::filesystem;

fs::path PrepareOurs(MeasuredServer& server, const std::string& name, const fs::path& home,
                     const fs::path& payload) {
  const fs::path root = home / "root";
  fs::create_directories(root);
  // A hard link needs payload and root on one filesystem, and the call throws if the name already
  // exists.
  fs::create_hard_link(payload, root / payload.filename());
  server.name = name;
  server.port = PickFreePort();
  server.user = "bench";
  server.password = "bench";
  server.upload_folder = root;
  return root;
}

void PrepareAnonymousPeer(MeasuredServer& server, const std::string& name, const fs::path& root,
                          const fs::path& payload) {
  const fs::path uploads = root / "up";
  fs::create_directory(root);
  fs::create_directory(uploads);
  fs::create_hard_link(payload, root / payload.filename());
  // create_directory's mode passes through the umask: with 022, 0777 becomes 0755 and other users
  // could not upload. chmod ignores the umask.
  if (::chmod(uploads.c_str(), 0777) != 0) throw std::runtime_error("chmod " + uploads.string());
  server.name = name;
  server.port = PickFreePort();
  server.user = "anonymous";
  server.password = "bench@";
  // Must match upload_folder: a STOR of up/upload-0.bin is later looked for as upload-0.bin in
  // uploads.
  server.upload_prefix = "up/";
  server.upload_folder = uploads;
}

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

void TouchNow(const fs::path& file) {
  // The time belongs to the inode, so touching the payload also refreshes its hard links.
  fs::last_write_time(file, fs::file_time_type::clock::now());
}

void ReadThrough(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("open " + file.string());
  std::vector<char> piece(1 << 20);
  while (::read(fd.get(), piece.data(), piece.size()) > 0) {
  }
}

void CheckRetrieved(const MeasuredServer& server, std::int64_t received, std::int64_t size) {
  if (received != size) {
    throw std::runtime_error(server.name + " RETR: " + std::to_string(received) + " of " +
                             std::to_string(size) + " bytes");
  }
}

void RemoveStoredUpload(const MeasuredServer& server, const std::string& name, std::int64_t size) {
  const fs::path stored = server.upload_folder / name;
  std::error_code error;
  // Has to precede the remove. A missing file does not throw here: file_size returns the largest
  // uintmax_t, which fails the comparison below.
  const auto stored_size = fs::file_size(stored, error);
  // Dropping the file also drops its dirty pages, and the sync lets no
  // writeback of this run go on under the next: the next run starts even.
  fs::remove(stored, error);
  ::sync();
  // Compared after the cleanup, so an upload of the wrong size does not stop the removal.
  if (stored_size != static_cast<std::uintmax_t>(size)) {
    throw std::runtime_error(server.name + " STOR: " + stored.string() + " holds " +
                             std::to_string(stored_size) + " bytes");
  }
}

void PrintPayload(std::int64_t size_mib, const fs::path& work) {
  std::printf("  file:       %lld MiB of pseudo-random bytes in %s (%s), one inode for all\n",
              static_cast<long long>(size_mib), work.c_str(),
              CommandOutput("df --output=source,fstype " + work.string() + " | tail -1 | tr -s ' '")
                  .c_str());
}

std::string RunsLine(std::initializer_list<RunSeries> series) {
  std::string text;
  char figure[32];
  for (const RunSeries& one : series) {
    // A series without runs adds no name or separator: an empty RETR and a STOR of 1.5 and 2 in
    // "%.3f" give "STOR 1.500 2.000".
    if (one.values.empty()) continue;
    text += (text.empty() ? "" : " | ") + std::string(one.what);
    for (double value : one.values) {
      std::snprintf(figure, sizeof figure, one.format, value);
      text += " " + std::string(figure);
    }
  }
  return text;
}

}  // namespace qftp::bench
