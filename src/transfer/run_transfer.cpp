#include "transfer/run_transfer.h"

#include <algorithm>

#include "control/ftp_server.h"
#include "platform/data_connection.h"
#include "transfer/data_channel.h"

namespace qftp {

namespace {

// Uploads are read in large pieces straight into the file.
constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// Commands a transfer holds back for after its final reply; a client that
// sends more is refused and disconnected.
constexpr std::size_t kMostQueuedCommands = 1000;
// Listing lines go in writes of whole lines of at most this size (or one
// longer line); the control connection is polled between them.
constexpr std::size_t kLinesPieceSize = 16 * 1024;

platform::DataConnection& OpenConnection(TFTPServerContext& session) {
  return *session.DataChannel->Connection();
}

// Sends every byte, answering the control connection whenever it has input
// while the data connection is not ready. Stops early (false) when the data
// connection was closed meanwhile (ABOR).
bool SendAll(TFTPServerContext& session, TCommandQueue& queue, std::string_view bytes) {
  platform::DataConnection& data = OpenConnection(session);
  while (!bytes.empty()) {
    if (!data.Connected()) return false;
    const platform::MoveResult moved = data.Send(bytes);
    if (moved.status == platform::MoveStatus::kControlInput) {
      PollControl(session, queue);
      continue;
    }
    bytes.remove_prefix(moved.bytes);
  }
  return true;
}

void SendFileStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream,
                    const platform::File& file) {
  platform::DataConnection& data = OpenConnection(session);
  std::int64_t position = stream.Position();
  const std::int64_t size = stream.Size();
  while (position < size && data.Connected()) {
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(size - position, static_cast<std::int64_t>(kTransferBlockSize)));
    const platform::MoveResult moved = data.SendFile(file, position, piece);
    if (moved.status == platform::MoveStatus::kControlInput) {
      PollControl(session, queue);
      continue;
    }
    if (moved.bytes == 0) break;  // The file shrank under us.
    position += static_cast<std::int64_t>(moved.bytes);
    stream.SetPosition(position);
    if (position < size) PollControl(session, queue);
  }
}

}  // namespace

void PollControl(TFTPServerContext& session, TCommandQueue& queue) {
  TFTPServer& server = session.Server();
  std::string line;
  if (server.PollCommandLine(session, line) != TFTPServer::ControlLine::kLine || line.empty()) {
    return;
  }
  if (server.TransferCommands.HandleCommand(line, session)) return;
  if (queue.size() >= kMostQueuedCommands) {
    // A client that keeps sending while its transfer stalls would otherwise
    // grow this queue without end.
    TReplyFTP reply(&server.ReplyTexts);
    reply.SetCodeAndText(421, "Service not available, closing control connection.");
    session.WriteReply(reply);
    session.Connection().Close();
    return;
  }
  queue.push_back(std::move(line));
}

void SendStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream) {
  if (const platform::File* file = stream.File()) {
    SendFileStream(session, queue, stream, *file);
    return;
  }
  std::vector<char> buffer(kTransferBlockSize);
  while (stream.Position() < stream.Size() && OpenConnection(session).Connected()) {
    const std::size_t got = stream.Read(buffer);
    if (got == 0) break;
    if (!SendAll(session, queue, std::string_view(buffer.data(), got))) break;
    if (stream.Position() < stream.Size()) PollControl(session, queue);
  }
}

void ReceiveStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream) {
  platform::DataConnection& data = OpenConnection(session);
  std::vector<char> buffer(kReceiveBufferSize);
  // The stored file ends with the last byte received, also when the
  // transfer fails, whatever size was allocated ahead.
  struct CutBack {
    TStream& stream;
    ~CutBack() {
      try {
        stream.SetSize(stream.Position());
      } catch (...) {
      }
    }
  } cut_back{stream};
  while (data.Connected()) {
    const platform::MoveResult moved = data.Receive(buffer);
    if (moved.status == platform::MoveStatus::kEnd) break;
    if (moved.status == platform::MoveStatus::kControlInput) {
      PollControl(session, queue);
      continue;
    }
    stream.Write(std::string_view(buffer.data(), moved.bytes));
  }
}

void SendLines(TFTPServerContext& session, TCommandQueue& queue, const TListingLines& lines) {
  // The text holds every line with its line end already: it goes out in
  // pieces cut at line ends.
  std::size_t first = 0;
  while (first < lines.size()) {
    if (!OpenConnection(session).Connected()) return;
    std::size_t last = first + 1;
    while (last < lines.size() && lines.Bytes(first, last + 1).size() <= kLinesPieceSize) ++last;
    if (!SendAll(session, queue, lines.Bytes(first, last))) return;
    first = last;
    // ABOR and STAT stay answered during long listings.
    if (first < lines.size()) PollControl(session, queue);
  }
}

void StartTransfer(TCommand& command, TDataDirection direction, TTransferData data,
                   int preliminary_code, const std::string& preliminary, bool client_handshake) {
  TDataChannel& channel = *TFTPServer::SessionOf(command).DataChannel;
  channel.Direction = direction;
  channel.Data = std::move(data);
  channel.OkReply.SetCodeAndText(226, "Closing data connection.");
  channel.ErrorReply.SetCodeAndText(426, "Data connection closed abnormally.");
  command.Reply.SetCodeAndText(preliminary_code, preliminary);
  command.SendReplyNow();
  RunTransfer(command, client_handshake);
}

void RunTransfer(TCommand& command, bool client_handshake) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  TFTPServer& server = session.Server();
  TDataChannel& channel = *session.DataChannel;
  TCommandQueue queue;

  TDataChannel::OpenResult opened{};
  try {
    opened = channel.OpenDataConnection(client_handshake);
  } catch (...) {
    // Its 426 reply is out; the session ends with the failure.
    CloseDataChannel(session);
    throw;
  }

  bool completed = false;
  if (opened == TDataChannel::OpenResult::kRefusedPeer) {
    channel.FinalReply.CopyFrom(channel.ErrorReply);
  } else {
    bool failed = false;
    try {
      if (auto* stream = std::get_if<std::unique_ptr<TStream>>(&channel.Data)) {
        if (channel.Direction == TDataDirection::ToClient) {
          SendStream(session, queue, **stream);
        } else {
          ReceiveStream(session, queue, **stream);
        }
      } else if (auto* lines = std::get_if<TListingLines>(&channel.Data)) {
        SendLines(session, queue, *lines);
      }
    } catch (const std::exception&) {
      failed = true;
    }
    channel.Disconnect();
    channel.FinalReply.CopyFrom(failed ? channel.ErrorReply : channel.OkReply);
    completed = !failed && !channel.Stopped;
  }

  // The stream lives until the final reply is out, so that the owner learns
  // of a completed transfer only once the client has.
  auto data = std::move(channel.Data);
  command.Reply.CopyFrom(channel.FinalReply);
  command.SendReplyNow();
  if (auto* stream = std::get_if<std::unique_ptr<TStream>>(&data); stream && completed) {
    try {
      (*stream)->TransferCompleted();
    } catch (const std::exception&) {
      // The owner's follow-up; the client has its answer already.
    }
  }
  data = std::monostate();

  // Freed before the queued commands run: one of them may prepare the next
  // data channel.
  CloseDataChannel(session);
  for (std::string& line : queue) {
    if (!session.Connection().Connected()) break;
    if (!server.CommandHandlers.HandleCommand(line, session)) {
      server.ReplyUnknownLine(session, line);
    }
  }
}

}  // namespace qftp
