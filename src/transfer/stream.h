// The byte stream an owner hands to the engine for a transfer (a stored or
// retrieved file). The engine owns it from then on and frees it after the
// transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qftp {

class TStream {
 public:
  virtual ~TStream() = default;
  // Up to out.size() bytes; 0 at the end. Throws EngineError on failure.
  virtual std::size_t Read(std::span<char> out) = 0;
  // Writes every byte. Throws EngineError on failure.
  virtual void Write(std::string_view bytes) = 0;
  virtual std::int64_t Size() const = 0;
};

}  // namespace qftp
