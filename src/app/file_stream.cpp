#include "app/file_stream.h"

#include <utility>

#include "control/errors.h"

namespace qftp::app {

namespace {

// Runs a file operation, turning its failure into the engine's error.
template <typename Operation>
auto AsEngineError(Operation operation) {
  try {
    return operation();
  } catch (const platform::FileError& error) {
    throw EngineError(error.what());
  }
}

}  // namespace

FileStream::FileStream(platform::File file, std::function<void()> on_completed)
    : file_(std::move(file)), on_completed_(std::move(on_completed)) {}

std::size_t FileStream::Read(std::span<char> out) {
  const std::size_t got = AsEngineError([&] { return file_.ReadAt(position_, out); });
  position_ += static_cast<std::int64_t>(got);
  return got;
}

void FileStream::Write(std::string_view bytes) {
  AsEngineError([&] { file_.WriteAt(position_, bytes); });
  position_ += static_cast<std::int64_t>(bytes.size());
}

std::int64_t FileStream::Size() const {
  return AsEngineError([&] { return file_.Size(); });
}

void FileStream::SetSize(std::int64_t size) {
  AsEngineError([&] { file_.Resize(size); });
}

void FileStream::TransferCompleted() {
  // Once only, whatever the engine does.
  if (std::function<void()> completed = std::exchange(on_completed_, {})) completed();
}

}  // namespace qftp::app
