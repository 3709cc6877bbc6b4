// The stream the file handlers hand to the engine: one open file of the
// storage root, read and written at a position the stream keeps itself.
#pragma once

#include <functional>

#include "platform/file.h"
#include "transfer/stream.h"

namespace qftp::app {

class FileStream final : public TStream {
 public:
  // `on_completed`, when set, runs once when the engine reports the transfer
  // completed (an upload's follow-up work).
  explicit FileStream(platform::File file, std::function<void()> on_completed = {});

  // Failures of the file become EngineError, so that the engine answers
  // them with their text.
  std::size_t Read(std::span<char> out) override;
  void Write(std::string_view bytes) override;
  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position < 0 ? 0 : position; }

  const platform::File* File() const override { return &file_; }
  void TransferCompleted() override;

 private:
  platform::File file_;
  std::int64_t position_ = 0;
  std::function<void()> on_completed_;
};

}  // namespace qftp::app
