// A bare engine whose file events serve and store in memory, on an
// ephemeral loopback port: what the transfer tests talk to, with passive
// and active data connections made as clients make them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/ftp_server.h"
#include "support/loopback_client.h"
#include "support/loopback_listener.h"

namespace qftp::test {

// A stream over a string, reporting back what it holds when the engine frees
// it and whether the engine declared its transfer completed.
class MemoryStream : public TStream {
 public:
  struct Outcome {
    std::string contents;
    bool completed = false;
  };
  MemoryStream(std::string contents, std::function<void(const Outcome&)> on_free = nullptr)
      : outcome_{std::move(contents)}, on_free_(std::move(on_free)) {}
  ~MemoryStream() override {
    if (on_free_) on_free_(outcome_);
  }
  std::size_t Read(std::span<char> out) override;
  void Write(std::string_view bytes) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(outcome_.contents.size()); }
  void SetSize(std::int64_t size) override {
    outcome_.contents.resize(static_cast<std::size_t>(size));
  }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position < 0 ? 0 : position; }
  void TransferCompleted() override { outcome_.completed = true; }

 private:
  Outcome outcome_;
  std::int64_t position_ = 0;
  std::function<void(const Outcome&)> on_free_;
};

class TransferServer {
 public:
  // `configure` runs before activation.
  explicit TransferServer(std::function<void(TFTPServer&)> configure = nullptr);
  ~TransferServer();

  TFTPServer& Server() { return server_; }

  // A logged-in client.
  LoopbackClient Login();

  // Files served by RETR and filled by STOR/STOU/APPE (by processed path).
  void PutFile(const std::string& path, std::string contents);
  std::string FileAt(const std::string& path);
  bool Completed(const std::string& path);
  // Paths the store event was called with, in order.
  std::vector<std::string> StoredPaths();

 private:
  TFTPServer server_;
  std::mutex mutex_;
  std::map<std::string, MemoryStream::Outcome> files_;
  std::vector<std::string> stored_paths_;
};

// The port of a 227 "Entering Passive Mode (h1,h2,h3,h4,p1,p2)." reply.
std::uint16_t PassivePortOf(const std::string& reply);
// The port of a 229 "... (|||port|)" reply.
std::uint16_t ExtendedPassivePortOf(const std::string& reply);

// Sends PASV and connects to the announced port.
LoopbackClient OpenPassive(LoopbackClient& control);
// Listens, sends PORT naming the listener; the server connects on transfer.
LoopbackListener PrepareActive(LoopbackClient& control);

}  // namespace qftp::test
