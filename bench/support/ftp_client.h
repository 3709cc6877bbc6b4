// A minimal FTP client for the benchmarks: one control connection on
// loopback, passive data connections, and the two bulk transfers done the
// cheapest way the kernel offers, so that the client is never what limits a
// figure (downloads are discarded in the kernel, uploads go out with
// sendfile from a cached file). Every wait is bounded by a socket timeout.
// Failures throw std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/ftp_control.h"
#include "support/unique_fd.h"

namespace qftp::bench {

// Connects to host:port (host in host byte order) with the benchmarks' I/O
// bound and Nagle off; throws when that fails.
UniqueFd ConnectWithoutDelay(std::uint32_t host, std::uint16_t port);

// Connects to 127.0.0.1:port; throws when that fails.
UniqueFd ConnectLoopback(std::uint16_t port);

class FtpClient final : public FtpControl {
 public:
  // Connects and reads the greeting (expects 220).
  explicit FtpClient(std::uint16_t port);

  // QUIT, 221, then waits for the server to close.
  void Quit();

  // TYPE I, PASV, RETR: receives and discards everything; returns the byte
  // count once the final 226 has arrived.
  std::int64_t Retrieve(const std::string& name);
  // TYPE I, PASV, STOR: sends `size` bytes of the open file `source` from
  // offset 0 and waits for the final 226.
  void Store(const std::string& name, int source, std::int64_t size);
  // As Store without TYPE I: for a run of uploads in one session, which sets
  // the type once as clients do.
  void StoreInCurrentType(const std::string& name, int source, std::int64_t size);
  // PASV, then `command_line` (a listing such as "LIST big"): returns the
  // whole body once the final 226 has arrived.
  std::string Listing(const std::string& command_line);

 private:
  UniqueFd OpenPassive();
  // Sends `command_line` on an open passive connection `data`, expects 150 or
  // 125 and hands every received chunk to `sink`; then expects 226.
  template <typename Sink>
  void ReceiveAll(UniqueFd data, const std::string& command_line, int flags, Sink&& sink);
  void SendControl(const std::string& bytes) override;
  std::size_t ReceiveControl(char* out, std::size_t size) override;

  UniqueFd control_;
};

}  // namespace qftp::bench
