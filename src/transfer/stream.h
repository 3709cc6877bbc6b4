// The byte stream an owner hands to the engine for a transfer (a stored or
// retrieved file). The engine owns it from then on and frees it after the
// transfer. Used by one session thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qftp {

namespace platform {
class File;
}

class TStream {
 public:
  virtual ~TStream() = default;
  // Up to out.size() bytes from the position, which advances; 0 at the end.
  // Throws on failure.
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

  // Called once, after the transfer that used the stream completed and its
  // success reply was sent; never after a refused, failed or aborted one.
  virtual void TransferCompleted() {}
};

}  // namespace qftp
