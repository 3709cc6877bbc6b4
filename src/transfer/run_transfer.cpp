#include "transfer/run_transfer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <span>

#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "platform/net/connection.h"
#include "platform/net/data_connection.h"
#include "text/ascii.h"
#include "transfer/data_channel.h"

namespace qftp {

namespace {

// Uploads are received in large pieces into the file: fewer, larger writes
// cost the host less per byte as it fills its cache (1 MiB did better than
// 256 KiB, 2 MiB worse again). A stream without a file of its own takes them
// through a buffer of this size, left unfilled until data arrives, so that
// a small upload touches little of it.
constexpr std::size_t kReceivePieceSize = 1024 * 1024;
// Commands a transfer holds back for after its final reply; a client that
// sends more is refused and disconnected.
constexpr std::size_t kMostQueuedCommands = 1000;
// Listing lines go in writes of whole lines of at most this size (or one
// longer line); the control connection is polled between them.
constexpr std::size_t kLinesPieceSize = 16 * 1024;
// A protected download reads its file in larger pieces: each is copied
// through the program and cut into TLS records anyway.
constexpr std::size_t kProtectedFilePieceSize = 256 * 1024;
// A plain download hands the host up to this much per call: nothing is
// copied through the program, and the socket takes what fits (measured:
// fewer calls than 100 KiB pieces for the same bytes, while 4 MiB pieces
// slowed a single fast client down).
constexpr std::size_t kPlainFilePieceSize = 1024 * 1024;
// While a plain download's socket keeps taking data without a wait (which
// would watch the control connection too), the control connection is looked
// at before the first piece and then once this much has moved: often enough
// for ABOR and STAT to be answered at once (also those sent together with
// the RETR of a file that fits in the socket's buffer), rarely enough not to
// cost a call per piece. A protected download looks before every piece, as
// its control input may wait decrypted where no wait can see it.
constexpr std::int64_t kControlLookInterval = 1024 * 1024;
// How long the close_notify after a protected download may wait for the
// socket to take it.
constexpr std::chrono::seconds kTlsEndBound{10};
constexpr const char* kControlClosed = "the control connection closed";

platform::DataConnection& OpenConnection(TFTPServerContext& session) {
  return *DataChannelOf(session)->Connection();
}

// Runs one move of data and turns how it ended into an outcome. `move`
// counts the bytes in the outcome it is given and sets Completed once the
// end is really reached; leaving the loop in any other way counts as the
// data connection having closed early. Failures of the data or control
// connection are network failures, every other failure (the stream's) a
// local one.
template <typename Move>
TTransferOutcome Moving(TFTPServerContext& session, Move move) {
  TTransferOutcome outcome;
  outcome.End = TTransferEnd::NetworkFailed;
  try {
    move(outcome);
  } catch (const platform::DataConnectionError& error) {
    outcome.End = TTransferEnd::NetworkFailed;
    outcome.Reason = error.what();
  } catch (const platform::ConnectionClosed&) {
    // Answering the control connection during the move failed.
    outcome.End = TTransferEnd::NetworkFailed;
    outcome.Reason = kControlClosed;
  } catch (const platform::SocketError& error) {
    outcome.End = TTransferEnd::NetworkFailed;
    outcome.Reason = error.what();
  } catch (const TStreamError& error) {
    outcome.End = TTransferEnd::LocalFailed;
    outcome.Reason = error.what();
    outcome.StorageFull = error.StorageFull();
  } catch (const std::exception& error) {
    outcome.End = TTransferEnd::LocalFailed;
    outcome.Reason = error.what();
  }
  if (outcome.End == TTransferEnd::NetworkFailed) {
    // A closed data connection is what ABOR and the server's stop look
    // like from here.
    if (session.Connection().ServerStopping()) {
      outcome.End = TTransferEnd::Stopped;
      outcome.Reason = "the server stopped";
    } else if (DataChannelOf(session)->Stopped) {
      outcome.End = TTransferEnd::Aborted;
      outcome.Reason = "aborted by the client";
    } else if (!session.Connection().Connected()) {
      // However the data connection noticed it, the client is gone.
      outcome.Reason = kControlClosed;
    } else if (outcome.Reason.empty()) {
      outcome.Reason = "the data connection closed early";
    }
  } else if (outcome.IsCompleted() && DataChannelOf(session)->Stopped) {
    // ABOR after the last byte still ends the command as aborted.
    outcome.End = TTransferEnd::Aborted;
    outcome.Reason = "aborted by the client";
  }
  return outcome;
}

// Takes every complete line the control connection holds, until one stops
// the transfer (ABOR). A protected data connection cannot see lines already
// decrypted and buffered on a protected control connection while it waits,
// so every look at the control connection takes them all: one line per look
// left the rest where a stalled protected download never saw them.
void TakeControlInput(TFTPServerContext& session, TCommandQueue& queue) {
  while (PollControl(session, queue) && !DataChannelOf(session)->Stopped) {
  }
}

// Sends every byte, answering the control connection whenever it has input
// while the data connection is not ready. Stops early (false) when the data
// connection was closed meanwhile (ABOR).
bool SendAll(TFTPServerContext& session, TCommandQueue& queue, std::string_view bytes,
             TTransferOutcome& outcome) {
  platform::DataConnection& data = OpenConnection(session);
  while (!bytes.empty()) {
    if (!data.Connected()) return false;
    const platform::MoveResult moved = data.Send(bytes);
    if (moved.status == platform::MoveStatus::kControlInput) {
      TakeControlInput(session, queue);
      continue;
    }
    bytes.remove_prefix(moved.bytes);
    outcome.Bytes += static_cast<std::int64_t>(moved.bytes);
  }
  return true;
}

// The stream ended before the size it had when the download began.
[[noreturn]] void ThrowShrunk() {
  throw TStreamError("the file became shorter during the download");
}

void SendFileStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream,
                    const platform::File& file, TTransferOutcome& outcome) {
  platform::DataConnection& data = OpenConnection(session);
  std::int64_t position = stream.Position();
  const std::int64_t size = stream.Size();
  const bool protect = DataChannelOf(session)->NegotiateTls;
  const std::size_t block = protect ? kProtectedFilePieceSize : kPlainFilePieceSize;
  const std::int64_t look_interval = protect ? 0 : kControlLookInterval;
  // Moved since the control connection was last looked at; the first look
  // comes before any byte.
  std::int64_t unwatched = look_interval;
  while (position < size) {
    if (unwatched >= look_interval) {
      TakeControlInput(session, queue);  // never waits
      unwatched = 0;
    }
    if (!data.Connected()) break;  // ABOR
    const auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(size - position, static_cast<std::int64_t>(block)));
    const platform::MoveResult moved = data.SendFile(file, position, piece);
    if (moved.status == platform::MoveStatus::kControlInput) {
      TakeControlInput(session, queue);
      unwatched = 0;
      continue;
    }
    if (moved.bytes == 0) ThrowShrunk();
    position += static_cast<std::int64_t>(moved.bytes);
    outcome.Bytes += static_cast<std::int64_t>(moved.bytes);
    stream.SetPosition(position);
    unwatched += static_cast<std::int64_t>(moved.bytes);
  }
  if (position >= size) outcome.End = TTransferEnd::Completed;
}

// The file ends with the last byte received, whatever was allocated ahead
// (ALLO), also when the upload failed: a file kept for resuming must not
// end in zero bytes that never arrived.
void CutBack(TStream& stream) {
  if (stream.Size() != stream.Position()) stream.SetSize(stream.Position());
}

// A failure of the stream while its upload is being settled. The first
// local failure stands: a full disk stays a full disk whatever fails after.
void SettleFailed(TTransferOutcome& outcome, const std::exception& error) {
  if (outcome.End == TTransferEnd::LocalFailed) return;
  outcome.End = TTransferEnd::LocalFailed;
  outcome.Reason = error.what();
  const auto* stream_error = dynamic_cast<const TStreamError*>(&error);
  outcome.StorageFull = stream_error != nullptr && stream_error->StorageFull();
}

bool IsQuit(std::string_view line) {
  return EqualsIgnoreCase(line.substr(0, line.find(' ')), "QUIT");
}

// The client said goodbye during the transfer: it meant to end there.
bool SaidGoodbye(const TCommandQueue& queue) {
  return std::ranges::any_of(queue, IsQuit);
}

// Takes every line already received once an upload's data ended in order,
// all of them queued for after the final reply: nothing is left to abort,
// so ABOR and STAT are answered as outside a transfer. Whether the client
// vanished: a client that died closes both connections together, and the
// end of its data then says nothing about what it meant to send; QUIT
// (also one that came while the data still flowed) says it ended on purpose.
bool VanishedAfterData(TFTPServerContext& session, TCommandQueue& queue) {
  TFTPServer& server = session.Server();
  try {
    std::string line;
    while (server.PollCommandLine(session, line) == TFTPServer::ControlLine::kLine) {
      if (!line.empty() && queue.size() < kMostQueuedCommands) queue.push_back(std::move(line));
      line.clear();
    }
  } catch (const platform::ConnectionClosed&) {
  } catch (const platform::SocketError&) {
  }
  return !SaidGoodbye(queue) && !session.Connection().Connected();
}

}  // namespace

bool PollControl(TFTPServerContext& session, TCommandQueue& queue) {
  TFTPServer& server = session.Server();
  std::string line;
  if (server.PollCommandLine(session, line) != TFTPServer::ControlLine::kLine) return false;
  if (line.empty()) return true;
  if (server.TransferCommands.HandleCommand(line, session)) return true;
  if (queue.size() >= kMostQueuedCommands) {
    // A client that keeps sending while its transfer stalls would otherwise
    // grow this queue without end.
    TReplyFTP reply(&server.ReplyTexts);
    reply.SetCodeAndText(421, "Service not available, closing control connection.");
    session.WriteReply(reply);
    session.Connection().Close();
    return false;
  }
  queue.push_back(std::move(line));
  return true;
}

TTransferOutcome SendStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream) {
  return Moving(session, [&](TTransferOutcome& outcome) {
    if (const platform::File* file = stream.File()) {
      SendFileStream(session, queue, stream, *file, outcome);
      return;
    }
    std::vector<char> buffer(kTransferBlockSize);
    const std::int64_t size = stream.Size();
    // Looked at before every piece, the first included.
    while (stream.Position() < size) {
      TakeControlInput(session, queue);
      if (!OpenConnection(session).Connected()) return;
      const std::size_t got = stream.Read(buffer);
      if (got == 0) ThrowShrunk();
      if (!SendAll(session, queue, std::string_view(buffer.data(), got), outcome)) return;
    }
    if (stream.Position() >= size) outcome.End = TTransferEnd::Completed;
  });
}

TTransferOutcome ReceiveStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream) {
  TTransferOutcome outcome = Moving(session, [&](TTransferOutcome& outcome) {
    platform::DataConnection& data = OpenConnection(session);
    std::unique_ptr<char[]> buffer;  // for streams that take bytes through Write only
    while (data.Connected()) {
      platform::MoveResult moved;
      const bool direct = stream.WriteDirect([&](const platform::File& file, std::int64_t at) {
        moved = data.ReceiveIntoFile(file, at, kReceivePieceSize);
        return moved.bytes;
      });
      if (!direct) {
        if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kReceivePieceSize);
        moved = data.Receive(std::span<char>(buffer.get(), kReceivePieceSize));
        if (moved.bytes > 0) stream.Write(std::string_view(buffer.get(), moved.bytes));
      }
      if (moved.status == platform::MoveStatus::kEnd) {
        outcome.End = TTransferEnd::Completed;
        return;
      }
      if (moved.status == platform::MoveStatus::kControlInput) {
        TakeControlInput(session, queue);
        // A client that said goodbye may close its control connection
        // before the end of its data reaches us: that end still delivers.
        if (SaidGoodbye(queue)) data.ForgetControl();
        continue;
      }
      outcome.Bytes += static_cast<std::int64_t>(moved.bytes);
    }
  });
  // Settled once, while the stream is still open: cut back however it
  // ended, and made durable and closed only when every byte arrived.
  try {
    CutBack(stream);
    if (outcome.IsCompleted()) stream.Finish();
  } catch (const std::exception& error) {
    SettleFailed(outcome, error);
  }
  if (outcome.IsCompleted() && VanishedAfterData(session, queue)) {
    // Every byte stays, for the client to resume; nothing is handed on.
    outcome.End = TTransferEnd::NetworkFailed;
    outcome.Reason = kControlClosed;
  }
  return outcome;
}

TTransferOutcome SendLines(TFTPServerContext& session, TCommandQueue& queue,
                           const TListingLines& lines) {
  return Moving(session, [&](TTransferOutcome& outcome) {
    // The text holds every line with its line end already: it goes out in
    // pieces cut at line ends.
    std::size_t first = 0;
    while (first < lines.size()) {
      if (!OpenConnection(session).Connected()) return;
      std::size_t last = first + 1;
      while (last < lines.size() && lines.Bytes(first, last + 1).size() <= kLinesPieceSize) ++last;
      if (!SendAll(session, queue, lines.Bytes(first, last), outcome)) return;
      first = last;
      // ABOR and STAT stay answered during long listings.
      if (first < lines.size()) TakeControlInput(session, queue);
    }
    outcome.End = TTransferEnd::Completed;
  });
}

void StartTransfer(TCommand& command, TDataDirection direction, TTransferData data,
                   int preliminary_code, const std::string& preliminary) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  TDataChannel& channel = *DataChannelOf(session);
  // PROT may have changed since the channel was prepared: the data moves as
  // the client last asked.
  channel.NegotiateTls = session.Security.PrivateDataChannel;
  channel.Direction = direction;
  channel.Data = std::move(data);
  channel.OkReply.SetCodeAndText(226, "Closing data connection.");
  channel.ErrorReply.SetCodeAndText(426, "Data connection closed abnormally.");
  command.Reply.SetCodeAndText(preliminary_code, preliminary);
  command.SendReplyNow();
  RunTransfer(command);
}

namespace {

// How a transfer ended, with what its data connection's opening said: the
// final reply is chosen from this alone.
struct TransferEnding {
  TTransferOutcome outcome;
  // kOpen for every transfer whose data connection opened.
  TDataChannel::OpenResult opened = TDataChannel::OpenResult::kOpen;
  // Accepting or connecting failed: the session ends after the reply.
  bool open_failed = false;
};

// The one place where how a transfer ended becomes its final reply; none
// when the server stopped, as the connection closes.
void ChooseFinalReply(TDataChannel& channel, const TransferEnding& ending) {
  TReplyRFC& reply = channel.FinalReply;
  switch (ending.outcome.End) {
    case TTransferEnd::Completed:
      reply.CopyFrom(channel.OkReply);
      break;
    case TTransferEnd::NotOpened:
      if (ending.opened == TDataChannel::OpenResult::kRefusedPeer) {
        reply.SetCodeAndText(504, kSameAddressOnly);
      } else if (ending.opened == TDataChannel::OpenResult::kRefusedTls) {
        reply.SetCodeAndText(
            425, channel.TlsNotResumed ? kMustResumeTlsSession : kCantOpenDataConnection);
      } else {
        reply.CopyFrom(channel.ErrorReply);
      }
      break;
    case TTransferEnd::Aborted:
    case TTransferEnd::NetworkFailed:
      reply.CopyFrom(channel.ErrorReply);
      break;
    case TTransferEnd::LocalFailed:
      if (channel.Direction == TDataDirection::FromClient && ending.outcome.StorageFull) {
        reply.SetCodeAndText(452, "Requested action not taken: insufficient storage space.");
      } else {
        reply.SetCodeAndText(451, kLocalErrorText);
      }
      break;
    case TTransferEnd::Stopped:
      reply.Reset();
      break;
  }
}

// Tells the stream's owner how its transfer ended; a listing has no owner.
void ReportEnd(TTransferData& data, const TTransferOutcome& outcome) {
  if (auto* stream = std::get_if<std::unique_ptr<TStream>>(&data); stream && *stream) {
    (*stream)->TransferEnded(outcome);
  }
}

TTransferOutcome MoveData(TFTPServerContext& session, TDataChannel& channel, TCommandQueue& queue) {
  if (auto* stream = std::get_if<std::unique_ptr<TStream>>(&channel.Data)) {
    return channel.Direction == TDataDirection::ToClient ? SendStream(session, queue, **stream)
                                                         : ReceiveStream(session, queue, **stream);
  }
  if (auto* lines = std::get_if<TListingLines>(&channel.Data)) {
    return SendLines(session, queue, *lines);
  }
  return {};
}

// Opens the data connection and moves the data: how the transfer ended,
// with the stream already settled (an upload finished or cut back).
TransferEnding OpenAndMove(TFTPServerContext& session, TDataChannel& channel,
                           TCommandQueue& queue) {
  TransferEnding ending;
  try {
    ending.opened = channel.OpenDataConnection([&] {
      PollControl(session, queue);
      // QUIT ends the wait: the transfer fails, then QUIT is answered.
      return queue.empty() || !IsQuit(queue.back());
    });
  } catch (const std::exception& error) {
    ending.outcome = {TTransferEnd::NotOpened, 0, error.what(), false};
    ending.open_failed = true;
    return ending;
  }
  switch (ending.opened) {
    case TDataChannel::OpenResult::kRefusedPeer:
      ending.outcome = {TTransferEnd::NotOpened, 0, "data connection from a foreign address",
                        false};
      return ending;
    case TDataChannel::OpenResult::kRefusedTls:
      ending.outcome = {TTransferEnd::NotOpened, 0, channel.TlsRefusal, false};
      // A handshake ended by the server's stop is no refusal to answer.
      if (session.Connection().ServerStopping()) {
        ending.outcome = {TTransferEnd::Stopped, 0, "the server stopped", false};
      } else {
        // The client may have spent its session on a refused connection.
        session.Connection().HandOutTlsSession();
      }
      return ending;
    case TDataChannel::OpenResult::kStopped:
      // ABOR or QUIT while the data connection was awaited: nothing moved.
      ending.outcome = {TTransferEnd::NotOpened, 0,
                        "aborted by the client before the data connection", false};
      return ending;
    case TDataChannel::OpenResult::kOpen:
      break;
  }
  ending.outcome = MoveData(session, channel, queue);
  // The client learns that a protected download is whole from the TLS
  // session's orderly end, not from the bare end of the connection; after
  // an upload, clients wait for the answer to their own close_notify.
  if (channel.NegotiateTls && ending.outcome.IsCompleted()) {
    channel.Connection()->EndTls(kTlsEndBound);
  }
  channel.Disconnect();
  // Data connections hand out no sessions, and many clients resume a
  // TLS 1.3 session once only: the next one comes with the final reply.
  if (channel.NegotiateTls) session.Connection().HandOutTlsSession();
  return ending;
}

}  // namespace

void RunTransfer(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  TFTPServer& server = session.Server();
  TDataChannel& channel = *DataChannelOf(session);
  TCommandQueue queue;

  TransferEnding ending = OpenAndMove(session, channel, queue);
  TTransferOutcome& outcome = ending.outcome;
  ChooseFinalReply(channel, ending);

  // A failure's leftovers are settled before the client hears of it; a
  // completed transfer's owner learns of it once the client has.
  TTransferData data = std::move(channel.Data);
  if (!outcome.IsCompleted()) ReportEnd(data, outcome);
  if (outcome.End == TTransferEnd::Stopped) {
    data = std::monostate();
    CloseDataChannel(session);
    session.Connection().Close();
    return;
  }
  command.Reply.CopyFrom(channel.FinalReply);
  std::exception_ptr unheard;
  try {
    command.SendReplyNow();
  } catch (const std::exception&) {
    unheard = std::current_exception();
  }
  if (outcome.IsCompleted()) {
    // A client that said goodbye after its data meant to end there, heard
    // or not; one that vanished unheard never learnt that its upload is
    // stored, and keeps its own copy.
    if (unheard && !SaidGoodbye(queue)) {
      outcome = {TTransferEnd::NetworkFailed, outcome.Bytes, kControlClosed, false};
    }
    ReportEnd(data, outcome);
  }
  data = std::monostate();
  // Freed before the queued commands run: one of them may prepare the next
  // data channel.
  CloseDataChannel(session);
  if (unheard) std::rethrow_exception(unheard);
  if (ending.open_failed) {
    // The data connection could not be made at all: the session ends.
    throw platform::DataConnectionError(outcome.Reason);
  }
  for (std::string& line : queue) {
    if (!session.Connection().Connected()) break;
    if (!server.CommandHandlers.HandleCommand(line, session)) {
      server.ReplyUnknownLine(session, line);
    }
  }
}

}  // namespace qftp
