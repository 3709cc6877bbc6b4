// A bare engine whose file events serve and store in memory, on an
// ephemeral loopback port: what the transfer tests talk to, with passive
// and active data connections made as clients make them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "control/ftp_server.h"
#include "support/data_client.h"
#include "support/loopback_client.h"

namespace qftp::test {

// A file's bytes for downloads: line ends and a byte above 127 that a text
// conversion or a signed-char slip would change.
inline constexpr const char* kServed = "served\r\nbytes\xFF";

// A stream over a shared string, so that the test sees every byte as soon as
// the engine has written it; it also records how the engine said the
// transfer ended, and can be told to fail the way a file does. `mutex`
// guards the shared contents.
class MemoryStream : public TStream {
 public:
  struct Contents {
    std::string bytes;
    bool completed = false;
    // How the engine reported the end, and how often it did.
    std::optional<TTransferOutcome> ended;
    int ended_count = 0;
    // Faults: writes fail once the contents would grow past this size (the
    // bytes up to it are kept), as a full disk (`full`) or another write
    // error; Finish() fails (flush or close) with `finish_error`; the first
    // read cuts the contents to `shrink_to` bytes (a file shortened under a
    // download).
    std::int64_t fail_writes_beyond = -1;
    bool full = false;
    std::string finish_error;
    std::int64_t shrink_to = -1;
  };
  // The stream reads and writes `contents`; how the transfer ended goes to
  // `ends`, by default `contents` too.
  MemoryStream(std::shared_ptr<Contents> contents, std::mutex& mutex,
               std::shared_ptr<Contents> ends = nullptr)
      : contents_(std::move(contents)), ends_(ends ? std::move(ends) : contents_), mutex_(mutex) {}
  std::size_t Read(std::span<char> out) override;
  void Write(std::string_view bytes) override;
  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position < 0 ? 0 : position; }
  // Closes the stream as a file's flush and close do: every later use
  // fails as it would on a closed file.
  void Finish() override;
  void TransferEnded(const TTransferOutcome& outcome) noexcept override;

 private:
  // Throws what a closed file's operations throw.
  void RequireOpen() const;

  std::shared_ptr<Contents> contents_;
  std::shared_ptr<Contents> ends_;
  std::mutex& mutex_;
  std::int64_t position_ = 0;
  bool closed_ = false;
};

class TransferServer {
 public:
  // How a download ended is kept under the served file's path with this
  // suffix.
  static constexpr const char* kRetrievedSuffix = "@retrieved";

  // `configure` runs before activation.
  explicit TransferServer(std::function<void(TFTPServer&)> configure = nullptr);
  ~TransferServer();

  TFTPServer& Server() { return server_; }

  // A logged-in client.
  LoopbackClient Login();

  // Files served by RETR and filled by STOR/STOU/APPE (by processed path).
  void PutFile(const std::string& path, std::string contents);
  std::string FileAt(const std::string& path);
  // Whether the engine declared the upload to `path` completed; waits up to
  // `wait`, since that happens just after the final reply.
  bool Completed(const std::string& path, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // How the engine said the transfer of `path` ended (nullopt: not yet, or
  // no such file); waits up to `wait`.
  std::optional<TTransferOutcome> Ended(const std::string& path,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5));
  // How often the engine reported the end of the transfer of `path` (0 for
  // no such file).
  int EndedCount(const std::string& path);
  // Changes the faults of the stored or served file `path` (made empty when
  // missing).
  void Inject(const std::string& path, const std::function<void(MemoryStream::Contents&)>& change);
  // Paths the store event was called with, in order.
  std::vector<std::string> StoredPaths();

 private:
  TFTPServer server_{RegisterFtpCommands};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MemoryStream::Contents>> files_;
  std::vector<std::string> stored_paths_;
};

}  // namespace qftp::test
