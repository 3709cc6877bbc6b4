/*
 * Backs a real FTP engine with files held in memory, so that a test can look at an upload while it
 * runs and make reads, writes or the close fail. The retrieve and store handlers look a path up in
 * a shared map and give the engine a stream over that entry's contents. The streams and the test's
 * queries lock the same mutex, and the end reported by the engine is kept in an entry the queries
 * can poll. Faults have to be injected before the transfer that should meet them.
 */
#include "transfer/transfer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "control/errors.h"
#include "support/reply_reader.h"
#include "support/wait_until.h"

namespace qftp::test {

void MemoryStream::RequireOpen() const {
  if (closed_) throw TStreamError("Cannot use file (Bad file descriptor)");
}

std::size_t MemoryStream::Read(std::span<char> out) {
  const std::lock_guard lock(mutex_);
  RequireOpen();
  // The exchange resets the fault to -1, so the cut happens once. A position already beyond the
  // new end then reads as end of file.
  if (contents_->shrink_to >= 0) {
    contents_->bytes.resize(static_cast<std::size_t>(std::exchange(contents_->shrink_to, -1)));
  }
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
  RequireOpen();
  const std::int64_t limit = contents_->fail_writes_beyond;
  // A limit of -1 means none. With a limit of 1000, a 4096-byte write at position 0 keeps its
  // first 1000 bytes, moves the position to 1000 and throws; a further write there has room 0 and
  // throws again.
  if (limit >= 0 && position_ + static_cast<std::int64_t>(bytes.size()) > limit) {
    const auto room = static_cast<std::size_t>(std::max<std::int64_t>(limit - position_, 0));
    contents_->bytes.resize(std::max(contents_->bytes.size(), static_cast<std::size_t>(limit)));
    contents_->bytes.replace(static_cast<std::size_t>(position_), room, bytes.substr(0, room));
    position_ += static_cast<std::int64_t>(room);
    throw TStreamError(contents_->full ? "Cannot write file (No space left on device)"
                                       : "Cannot write file (Input/output error)",
                       contents_->full);
  }
  std::string& contents = contents_->bytes;
  const auto end = static_cast<std::size_t>(position_) + bytes.size();
  // Grows only when the write passes the end, so an overwrite in the middle keeps the tail. A
  // write of 3 bytes at position 5 of an empty file gives 8 bytes, the first five zero.
  if (contents.size() < end) contents.resize(end);
  contents.replace(static_cast<std::size_t>(position_), bytes.size(), bytes);
  position_ = static_cast<std::int64_t>(end);
}

std::int64_t MemoryStream::Size() const {
  const std::lock_guard lock(mutex_);
  RequireOpen();
  return static_cast<std::int64_t>(contents_->bytes.size());
}

void MemoryStream::SetSize(std::int64_t size) {
  const std::lock_guard lock(mutex_);
  RequireOpen();
  contents_->bytes.resize(static_cast<std::size_t>(size));
}

void MemoryStream::Finish() {
  const std::lock_guard lock(mutex_);
  RequireOpen();
  // A failed flush or close leaves the file closed all the same.
  closed_ = true;
  if (!contents_->finish_error.empty()) throw TStreamError(contents_->finish_error);
}

// Does not require an open stream, since the end may be reported after Finish() closed it. The
// count shows a repeated report, which the stored outcome alone would hide.
void MemoryStream::TransferEnded(const TTransferOutcome& outcome) noexcept {
  const std::lock_guard lock(mutex_);
  ends_->ended = outcome;
  ++ends_->ended_count;
  ends_->completed = outcome.IsCompleted();
}

TransferServer::TransferServer(std::function<void(TFTPServer&)> configure) {
  // Port 0 lets the system pick a free port; Login() asks the server which one it got.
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
    // Served in place (copying a large file would hold the 150 back for
    // long on a loaded machine); how it ended is kept beside it.
    auto ends = std::make_shared<MemoryStream::Contents>();
    // A new record for each download, so an earlier ending is not mistaken for this one. Inserting
    // into a std::map leaves the iterator `file` valid.
    files_[path + kRetrievedSuffix] = ends;
    stream = std::make_unique<MemoryStream>(file->second, mutex_, std::move(ends));
  };
  server_.OnStoreFile = [this](TFTPServerContext& session, const std::string& path, bool append,
                               std::unique_ptr<TStream>& stream) {
    // A continued upload (STOR after REST) goes on in the file it names.
    append = append || session.Transfer.RestartPosition > 0;
    const std::lock_guard lock(mutex_);
    // Recorded before the refusals below, so StoredPaths() also lists uploads that got no stream.
    stored_paths_.push_back(path);
    if (path.ends_with(".refused")) return;
    if (path.ends_with(".raise")) throw EngineError("Cannot create file " + path);
    // A reference to the map's slot: assigning to it below replaces the entry that the test's
    // queries see.
    std::shared_ptr<MemoryStream::Contents>& file = files_[path];
    if (!file) {
      file = std::make_shared<MemoryStream::Contents>();
    } else if (!append) {
      // A new file, with the faults a test injected before.
      MemoryStream::Contents fresh;
      fresh.fail_writes_beyond = file->fail_writes_beyond;
      fresh.full = file->full;
      fresh.finish_error = file->finish_error;
      // Streams still open on the old contents keep them alive through their shared pointer. The
      // outcome and its count start afresh, while an append goes on with the old ones.
      file = std::make_shared<MemoryStream::Contents>(std::move(fresh));
    }
    stream = std::make_unique<MemoryStream>(file, mutex_);
  };
  // Runs after the defaults are set, so a test can replace any of them, handlers included.
  if (configure) configure(server_);
  server_.SetActive(true);
}

TransferServer::~TransferServer() {
  // Members are destroyed in reverse order, the files and the mutex before the server whose
  // handlers use them, so the server is stopped while they still exist.
  server_.SetActive(false);
}

LoopbackClient TransferServer::Login() {
  LoopbackClient client = LoopbackClient::Connect(server_.BoundPort());
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  EXPECT_EQ(ReadReply(client), "220 FTP Server ready.\r\n");
  EXPECT_EQ(Exchange(client, "USER bob"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(Exchange(client, "PASS x"), "230 User logged in, proceed.\r\n");
  return client;
}

void TransferServer::PutFile(const std::string& path, std::string contents) {
  const std::lock_guard lock(mutex_);
  auto file = std::make_shared<MemoryStream::Contents>();
  file->bytes = std::move(contents);
  // Replaces the whole entry, faults included, so Inject() has to come after this call.
  files_[path] = std::move(file);
}

std::string TransferServer::FileAt(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto file = files_.find(path);
  return file == files_.end() ? "<missing>" : file->second->bytes;
}

int TransferServer::EndedCount(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto file = files_.find(path);
  return file == files_.end() ? 0 : file->second->ended_count;
}

bool TransferServer::Completed(const std::string& path, std::chrono::milliseconds wait) {
  // The lock is taken anew for each check and released between checks; holding it throughout would
  // keep TransferEnded() from recording the end being waited for.
  return WaitUntil(
      [&] {
        const std::lock_guard lock(mutex_);
        const auto file = files_.find(path);
        return file != files_.end() && file->second->completed;
      },
      wait);
}

std::optional<TTransferOutcome> TransferServer::Ended(const std::string& path,
                                                      std::chrono::milliseconds wait) {
  std::optional<TTransferOutcome> ended;
  // The result of the wait can be ignored: on a timeout `ended` is still empty. For a download,
  // `path` needs the retrieved suffix.
  WaitUntil(
      [&] {
        const std::lock_guard lock(mutex_);
        const auto file = files_.find(path);
        if (file != files_.end()) ended = file->second->ended;
        return ended.has_value();
      },
      wait);
  return ended;
}

void TransferServer::Inject(const std::string& path,
                            const std::function<void(MemoryStream::Contents&)>& change) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<MemoryStream::Contents>& file = files_[path];
  if (!file) file = std::make_shared<MemoryStream::Contents>();
  // Called with the mutex held, so `change` must not call back into this class's locking methods.
  // Faults set before an upload survive it, because the store handler copies the write and finish
  // faults into the new contents.
  change(*file);
}

std::vector<std::string> TransferServer::StoredPaths() {
  const std::lock_guard lock(mutex_);
  return stored_paths_;
}

}  // namespace qftp::test
