#include "app/file_stream.h"

#include <utility>

namespace qftp::app {

namespace {

// Runs a file operation, turning its failure into the engine's error.
template <typename Operation>
auto AsStreamError(Operation operation) {
  try {
    return operation();
  } catch (const platform::FileError& error) {
    throw TStreamError(error.what(), error.StorageFull());
  }
}

}  // namespace

FileStream::FileStream(platform::File file, bool sync, EndedHandler on_ended,
                       FilesInUse::Claim claim)
    : file_(std::move(file)),
      sync_(sync),
      on_ended_(std::move(on_ended)),
      claim_(std::move(claim)) {}

std::size_t FileStream::Read(std::span<char> out) {
  const std::size_t got = AsStreamError([&] { return file_.ReadAt(position_, out); });
  position_ += static_cast<std::int64_t>(got);
  return got;
}

void FileStream::Write(std::string_view bytes) {
  BeforeWrite();
  AsStreamError([&] { file_.WriteAt(position_, bytes); });
  AfterWrite(bytes.size());
}

bool FileStream::WriteDirect(const DirectWrite& put) {
  BeforeWrite();
  AfterWrite(AsStreamError([&] { return put(file_, position_); }));
  return true;
}

void FileStream::BeforeWrite() {
  if (behind_ < 0 || position_ < behind_) {
    written_from_ = position_;
    behind_ = position_;
  }
}

void FileStream::AfterWrite(std::size_t count) {
  position_ += static_cast<std::int64_t>(count);
  if (sync_) WriteBehind();
}

// However long the upload, the flush before 226 (which the client waits
// for) has at most a few ranges left to write, and the written ranges leave
// the host's cache instead of crowding it.
void FileStream::WriteBehind() {
  const std::int64_t size = ranges_.size;
  AsStreamError([&] {
    while (position_ - behind_ >= size) {
      file_.StartWriteOut(behind_, size);
      const std::int64_t oldest = behind_ - ranges_.in_flight * size;
      if (oldest >= written_from_) file_.FinishWriteOut(oldest, size);
      behind_ += size;
    }
  });
}

std::int64_t FileStream::Size() const {
  return AsStreamError([&] { return file_.Size(); });
}

void FileStream::SetSize(std::int64_t size) {
  AsStreamError([&] { file_.Resize(size); });
}

void FileStream::Finish() {
  AsStreamError([&] {
    if (sync_) file_.Sync();
    // Looked at after the flush, so that a deletion during it counts too.
    if (!file_.Linked()) throw TStreamError("the file was deleted during the upload");
    const std::int64_t size = file_.Size();
    file_.CloseChecked();
    finished_size_ = size;
  });
  // Whole and durable: other sessions may use it from here on, also the
  // moment the client hears 226 and asks for it.
  claim_.Release();
}

void FileStream::TransferEnded(const TTransferOutcome& outcome) noexcept {
  // Once only, whatever the engine does. The file stays open meanwhile, so
  // that its identity cannot pass to a file made after it (a host reuses
  // the numbers of a deleted file once it is closed) while the follow-up
  // work tells its own file from others; a failed upload's file removed
  // then goes as it closes, on Windows too.
  if (EndedHandler ended = std::exchange(on_ended_, {})) {
    try {
      ended(outcome, UploadEnd{claim_, finished_size_});
    } catch (const std::exception&) {
      // The follow-up work's own failure changes nothing for the client.
    }
  }
  // The claim goes first: closing a deleted file frees its identity, and a
  // file another session makes at that moment may be given it, which a
  // claim still held would call busy.
  claim_.Release();
  file_.Close();
}

}  // namespace qftp::app
