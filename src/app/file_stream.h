// The stream the file handlers hand to the engine: one open file of the
// storage root, read and written at a position the stream keeps itself.
#pragma once

#include <cstdint>
#include <functional>

#include "app/files_in_use.h"
#include "control/stream.h"
#include "platform/files/file.h"

namespace qftp::app {

class FileStream final : public TStream {
 public:
  // What an upload's follow-up work learns besides the outcome.
  struct UploadEnd {
    // The upload's claim: still held unless Finish gave the file back.
    const FilesInUse::Claim& claim;
    // The file's size when Finish closed it; -1 when Finish did not.
    std::int64_t finished_size;
  };
  // Runs once when the engine reports how the transfer ended, before the
  // file is closed (when Finish has not closed it already): an upload's
  // follow-up work, its log line, the post-upload program, removing what a
  // failure left.
  using EndedHandler = std::function<void(const TTransferOutcome&, const UploadEnd&)>;

  // `sync`: Finish() flushes the file to stable storage before closing it.
  // `claim` marks an upload's file busy until it is finished or the
  // transfer ends.
  explicit FileStream(platform::File file, bool sync = false, EndedHandler on_ended = {},
                      FilesInUse::Claim claim = {});

  // Failures of the file become TStreamError, so that the engine answers
  // them with their text and knows a full disk.
  std::size_t Read(std::span<char> out) override;
  void Write(std::string_view bytes) override;
  bool WriteDirect(const DirectWrite& put) override;
  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position < 0 ? 0 : position; }

  // How a flushed upload goes out to the disk while the rest arrives: in
  // ranges of `size` bytes, at most `in_flight` of them on their way before
  // the oldest is waited for.
  struct WriteBehindRanges {
    std::int64_t size = 16 << 20;
    // With two, a flushed 1 GiB upload took a tenth longer than the disk's
    // own rate.
    std::int64_t in_flight = 8;
  };
  // Before the first Write; small ranges let a test see many of them.
  void SetWriteBehind(WriteBehindRanges ranges) { ranges_ = ranges; }

  const platform::File* File() const override { return &file_; }
  // Flushes (with `sync`) and closes the file, and gives back the claim.
  // Fails when the file was deleted during the upload (by another program:
  // no session deletes a claimed file), which holds nothing anyone could
  // fetch and must never be confirmed.
  void Finish() override;
  void TransferEnded(const TTransferOutcome& outcome) noexcept override;

 private:
  // What every write does around its bytes: notes where the written range
  // begins, and afterwards advances by `count` and writes a flushed upload's
  // data out behind it as it arrives.
  void BeforeWrite();
  void AfterWrite(std::size_t count);
  void WriteBehind();

  platform::File file_;
  bool sync_;
  WriteBehindRanges ranges_;
  std::int64_t position_ = 0;
  // Write-behind: where the first write began, and where the first range
  // not yet started on its way out begins (-1 before any write).
  std::int64_t written_from_ = -1;
  std::int64_t behind_ = -1;
  std::int64_t finished_size_ = -1;
  EndedHandler on_ended_;
  FilesInUse::Claim claim_;
};

}  // namespace qftp::app
