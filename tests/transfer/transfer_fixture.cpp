#include "transfer/transfer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "control/errors.h"
#include "support/reply_reader.h"

namespace qftp::test {

std::size_t MemoryStream::Read(std::span<char> out) {
  const std::lock_guard lock(mutex_);
  const std::string& bytes = contents_->bytes;
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (position_ >= size) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::int64_t>(size - position_, out.size()));
  std::memcpy(out.data(), bytes.data() + position_, count);
  position_ += static_cast<std::int64_t>(count);
  return count;
}

void MemoryStream::Write(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  std::string& contents = contents_->bytes;
  const auto end = static_cast<std::size_t>(position_) + bytes.size();
  if (contents.size() < end) contents.resize(end);
  contents.replace(static_cast<std::size_t>(position_), bytes.size(), bytes);
  position_ = static_cast<std::int64_t>(end);
}

std::int64_t MemoryStream::Size() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(contents_->bytes.size());
}

void MemoryStream::SetSize(std::int64_t size) {
  const std::lock_guard lock(mutex_);
  contents_->bytes.resize(static_cast<std::size_t>(size));
}

void MemoryStream::TransferCompleted() {
  const std::lock_guard lock(mutex_);
  contents_->completed = true;
}

TransferServer::TransferServer(std::function<void(TFTPServer&)> configure) {
  server_.DefaultPort = 0;
  server_.DefaultDataPort = 0;
  server_.BindAddress = "127.0.0.1";
  server_.OnUserLogin = [](TFTPServerContext&, const std::string&, const std::string&,
                           bool& accepted) { accepted = true; };
  server_.OnRetrieveFile = [this](TFTPServerContext&, const std::string& path,
                                  std::unique_ptr<TStream>& stream) {
    const std::lock_guard lock(mutex_);
    const auto file = files_.find(path);
    if (file == files_.end()) return;  // refused: no stream
    // A copy: downloads never change the served file.
    stream = std::make_unique<MemoryStream>(std::make_shared<MemoryStream::Contents>(*file->second),
                                            mutex_);
  };
  server_.OnStoreFile = [this](TFTPServerContext&, const std::string& path, bool append,
                               std::unique_ptr<TStream>& stream) {
    const std::lock_guard lock(mutex_);
    stored_paths_.push_back(path);
    if (path.ends_with(".refused")) return;
    if (path.ends_with(".raise")) throw EngineError("Cannot create file " + path);
    std::shared_ptr<MemoryStream::Contents>& file = files_[path];
    if (!append || !file) file = std::make_shared<MemoryStream::Contents>();
    stream = std::make_unique<MemoryStream>(file, mutex_);
  };
  if (configure) configure(server_);
  server_.SetActive(true);
}

TransferServer::~TransferServer() {
  server_.SetActive(false);
}

LoopbackClient TransferServer::Login() {
  LoopbackClient client = LoopbackClient::Connect(server_.BoundPort());
  EXPECT_EQ(ReadReply(client), "220 FTP Server ready.\r\n");
  EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(Exchange(client, "PASS x"), "230 User logged in, proceed.\r\n");
  return client;
}

void TransferServer::PutFile(const std::string& path, std::string contents) {
  const std::lock_guard lock(mutex_);
  files_[path] =
      std::make_shared<MemoryStream::Contents>(MemoryStream::Contents{std::move(contents)});
}

std::string TransferServer::FileAt(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto file = files_.find(path);
  return file == files_.end() ? "<missing>" : file->second->bytes;
}

bool TransferServer::Completed(const std::string& path, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    {
      const std::lock_guard lock(mutex_);
      const auto file = files_.find(path);
      if (file != files_.end() && file->second->completed) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::vector<std::string> TransferServer::StoredPaths() {
  const std::lock_guard lock(mutex_);
  return stored_paths_;
}

}  // namespace qftp::test
