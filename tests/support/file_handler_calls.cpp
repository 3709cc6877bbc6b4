/*
 * Builds a session around a real loopback connection and calls the drop box's store and retrieve
 * handlers on it directly. The constructor makes both socket ends, gives the server end to the
 * session and keeps the client end beside it; the login fields are filled in by hand, with no
 * commands exchanged. Upload takes the handler's stream through writing, finishing and the end of
 * the transfer, in that order.
 */
#include "support/file_handler_calls.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <stdexcept>

#include "platform/net/fd_wait.h"
#include "platform/net/listen_socket.h"
#include "platform/net/socket_address.h"
#include "platform/net/socket_connection.h"
#include "platform/stop_signal.h"

namespace qftp::test {

struct FileHandlerCalls::Connected {
  LoopbackClient client;
  std::unique_ptr<platform::Connection> server;
};

// Both ends of a loopback TCP connection, the server's as a session has it.
FileHandlerCalls::Connected FileHandlerCalls::Connect() {
  using namespace platform;
  // Port 0 lets the system pick a free port, which is read back for the client below.
  UniqueFd listener = Listen(*SocketAddress::FromNumeric("127.0.0.1", 0), 1);
  // The kernel completes the handshake from the listen backlog, so one thread can connect first
  // and accept afterwards.
  LoopbackClient client = LoopbackClient::Connect(SocketAddress::LocalOf(listener.get())->port());
  if (WaitForFd(listener.get(), POLLIN, nullptr, Deadline(std::chrono::seconds(5))) !=
      WaitResult::kReady) {
    throw std::runtime_error("no connection to accept");
  }
  UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.valid()) throw std::runtime_error("accept failed");
  return {std::move(client),
          std::make_unique<SocketConnection>(std::move(accepted), std::make_shared<StopSignal>())};
}

FileHandlerCalls::FileHandlerCalls(FormFixture& fixture, const std::string& user,
                                   const std::string& password)
    : FileHandlerCalls(fixture, Connect(), user, password) {}

// The delegation exists so that one Connected value can supply two members, client_ and session_.
FileHandlerCalls::FileHandlerCalls(FormFixture& fixture, Connected connected,
                                   const std::string& user, const std::string& password)
    : fixture_(fixture),
      client_(std::move(connected.client)),
      session_(std::move(connected.server), fixture.Server()) {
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
  // A read may fill only part of the buffer, so just the first `got` bytes are kept; a read of
  // zero bytes ends the loop.
  while (const std::size_t got = stream.Read(buffer))
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  return all;
}

}  // namespace qftp::test
