// The byte stream an owner hands to the engine for a transfer (a stored or
// retrieved file). The engine owns the stream from then on and frees it after
// the transfer. Used by one session thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "control/errors.h"
#include "control/transfer_outcome.h"

namespace qftp {

namespace platform {
class File;
}

// A stream operation failed. Its text names the file and the reason; it is
// logged, and sent to the client only where a command fails before its data
// moves.
class TStreamError : public EngineError {
 public:
  explicit TStreamError(const std::string& what, bool storage_full = false)
      : EngineError(what), storage_full_(storage_full) {}
  // The disk or the user's quota is full.
  bool StorageFull() const { return storage_full_; }

 private:
  bool storage_full_;
};

class TStream {
 public:
  virtual ~TStream() = default;
  // Up to out.size() bytes from the position, which advances; 0 at the end.
  // Throws on failure (TStreamError, or another EngineError).
  virtual std::size_t Read(std::span<char> out) = 0;
  // Writes every byte at the position, which advances. Throws on failure.
  virtual void Write(std::string_view bytes) = 0;
  virtual std::int64_t Size() const = 0;
  // Cuts or extends the stream. Throws on failure.
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t Position() const = 0;
  // Negative positions count as 0; a position past the end is allowed.
  virtual void SetPosition(std::int64_t position) = 0;

  // The open file behind the stream, so that a download can go out without
  // copying; null for streams that are no plain file.
  virtual const platform::File* File() const { return nullptr; }

  // Lets an upload put its bytes straight into the file behind the stream:
  // calls `put(file, position)`, which writes bytes into the file at the
  // position and returns how many, then advances as Write would have.
  // Returns false without calling `put` for streams that take bytes through
  // Write only. Throws TStreamError when the file fails, and passes on what
  // else `put` throws.
  using DirectWrite = std::function<std::size_t(const platform::File&, std::int64_t)>;
  virtual bool WriteDirect(const DirectWrite& put) {
    (void)put;
    return false;
  }

  // After the last byte of an upload arrived and before the client is told
  // it is stored: makes what was written durable and closes the stream.
  // Throws on failure, and the upload then counts as failed.
  virtual void Finish() {}

  // Called exactly once, however the transfer ended: after the success reply
  // went out for a completed transfer, before the final reply otherwise (so
  // that what a failure leaves behind is settled when the client hears of
  // it). Must not throw.
  virtual void TransferEnded(const TTransferOutcome& /*outcome*/) noexcept {}
};

}  // namespace qftp
