#include "support/file_handler_calls.h"

#include <array>

namespace qftp::test {

FileHandlerCalls::FileHandlerCalls(FormFixture& fixture, const std::string& user,
                                   const std::string& password)
    : fixture_(fixture), session_(nullptr, fixture.Server()) {
  session_.Login.UserName = user;
  session_.Login.UserPassword = password;
  session_.Paths.CurrentDirectory = "/";
}

std::unique_ptr<TStream> FileHandlerCalls::Store(const std::string& path, bool append) {
  std::unique_ptr<TStream> stream;
  fixture_.App().StoreFile(session_, path, append, stream);
  return stream;
}

bool FileHandlerCalls::Upload(const std::string& path, const std::string& content, bool append) {
  const std::unique_ptr<TStream> stream = Store(path, append);
  if (!stream) return false;
  if (append) stream->SetPosition(stream->Size());
  stream->Write(content);
  stream->Finish();
  stream->TransferEnded(
      {TTransferEnd::Completed, static_cast<std::int64_t>(content.size()), "", false});
  return true;
}

std::unique_ptr<TStream> FileHandlerCalls::Retrieve(const std::string& path) {
  std::unique_ptr<TStream> stream;
  fixture_.App().RetrieveFile(session_, path, stream);
  return stream;
}

std::string ReadAll(TStream& stream) {
  std::string all;
  std::array<char, 4096> buffer{};
  while (const std::size_t got = stream.Read(buffer))
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  return all;
}

}  // namespace qftp::test
