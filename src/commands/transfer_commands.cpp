#include "commands/transfer_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "commands/listing_commands.h"
#include "commands/security_commands.h"
#include "control/command_service.h"
#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "text/ascii.h"
#include "text/replace.h"
#include "transfer/data_channel.h"
#include "transfer/run_transfer.h"

namespace qftp {

namespace {

constexpr const char* kAboutToOpen = "File status okay; about to open data connection.";

// The owner refused: its message goes out at once. Only an owner's own
// message is shown; anything else may hold a storage path. The prepared
// channel stays, as for every other refusal: no data connection was used,
// so the client may retry (a busy file is a passing state) or prepare anew.
void ReplyEventFailed(TCommand& command, const std::exception& error) {
  const auto* refusal = dynamic_cast<const EngineRefusal*>(&error);
  const bool own = dynamic_cast<const EngineError*>(&error) != nullptr;
  command.Reply.SetCodeAndText(refusal != nullptr ? refusal->Code() : 550,
                               own ? error.what() : kLocalErrorText);
  command.SendReplyNow();
}

// STOU's name: "Temp" and the low 32 bits of a millisecond tick counter in
// upper-case hexadecimal.
std::string UniqueStoreName() {
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  char name[16];
  std::snprintf(name, sizeof name, "Temp%08X", static_cast<unsigned>(ticks & 0xFFFFFFFFu));
  return name;
}

// Positioning errors are the routine's own failures: they take the
// command's exception reply, without the stream's text (it names the
// storage).
template <typename Step>
auto OnStream(Step step) {
  try {
    return step();
  } catch (const EngineError&) {
    throw;
  } catch (const std::exception&) {
    throw EngineError(kLocalErrorText);
  }
}

}  // namespace

void CommandRETR(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  // A restart offset serves the one command that follows it, whatever
  // becomes of that.
  const std::int64_t restart = std::exchange(session.Transfer.RestartPosition, 0);
  if (RefuseUnprotectedData(command)) return;
  if (session.DataPort.DataPortRefused || !DataChannelReady(session)) {
    command.Reply.SetCodeAndText(425, kCantOpenDataConnection);
    return;
  }
  const TFTPServer& server = session.Server();
  const std::string path = server.ResolvePath(session, command.ParamText);
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  std::unique_ptr<TStream> stream;
  try {
    if (server.OnRetrieveFile) server.OnRetrieveFile(session, path, stream);
  } catch (const std::exception& error) {
    ReplyEventFailed(command, error);
    return;
  }
  if (!stream) {
    ReplyLocalError(command, 550);
    return;
  }
  OnStream([&] { stream->SetPosition(restart); });
  StartTransfer(command, TDataDirection::ToClient, std::move(stream), 150, kAboutToOpen);
}

void CommandSTOR(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const std::int64_t restart = std::exchange(session.Transfer.RestartPosition, 0);
  // Checked before the owner makes a file for a transfer that cannot
  // happen.
  if (RefuseUnprotectedData(command)) return;
  if (!DataChannelReady(session)) {
    command.Reply.SetCodeAndText(425, kCantOpenDataConnection);
    return;
  }
  const std::string& word = command.Handler().Command;
  const bool append = EqualsIgnoreCase(word, "APPE");
  const bool unique = EqualsIgnoreCase(word, "STOU");
  // A generated name never names a file to continue.
  if (unique && restart > 0) {
    command.Reply.SetCodeAndText(554, kInvalidRestartText);
    return;
  }
  // STOR after REST n continues the file it names at n: the owner sees the
  // offset during the event and hands back that file, or refuses.
  const bool resume = !append && restart > 0;
  // The owner's store handler picks a free name itself, so the generated
  // name is not checked against any folder here.
  const std::string name = unique ? UniqueStoreName() : command.ParamText;
  const std::string prepared = unique ? "FILE: " + name : kAboutToOpen;
  const TFTPServer& server = session.Server();
  const std::string path = server.ResolvePath(session, name, TFTPServer::NameUse::kNew);
  if (!CommandServed(server, command.Handler().Command)) {
    ReplyNotImplemented(command);
    return;
  }
  std::unique_ptr<TStream> stream;
  session.Transfer.RestartPosition = resume ? restart : 0;
  try {
    if (server.OnStoreFile) server.OnStoreFile(session, path, append, stream);
  } catch (const std::exception& error) {
    session.Transfer.RestartPosition = 0;
    ReplyEventFailed(command, error);
    return;
  }
  session.Transfer.RestartPosition = 0;
  if (!stream) {
    ReplyLocalError(command, 550);
    return;
  }
  // Only a file that holds exactly the bytes before the offset is
  // continued: anything else would leave a gap of zero bytes or cut off
  // what is there.
  if (resume && OnStream([&] { return stream->Size(); }) != restart) {
    stream->TransferEnded({TTransferEnd::NotOpened, 0, "invalid restart offset", false});
    command.Reply.SetCodeAndText(554, kInvalidRestartText);
    return;
  }
  OnStream([&] {
    if (append || resume) {
      // Appending never shortens what is there: the allocation hint is
      // for new files only.
      stream->SetPosition(stream->Size());
    } else {
      if (session.Transfer.AllocatedSize > stream->Size()) {
        // ALLO is a hint, and the store cuts the file back to what arrived:
        // a size the storage cannot take (ALLO 9223372036854775807) must
        // not refuse an upload the client may send in full.
        try {
          stream->SetSize(session.Transfer.AllocatedSize);
        } catch (const std::exception&) {
        }
      }
      stream->SetPosition(restart);
    }
  });
  StartTransfer(command, TDataDirection::FromClient, std::move(stream), 150, prepared);
}

void CommandABOR(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  TDataChannel* channel = DataChannelOf(session);
  if (channel == nullptr || channel->Stopped) {
    ReplyCommandOk(command, 226);
    return;
  }
  // Only marked and disconnected: inside a transfer, the transfer notices
  // the closed connection, answers the aborted command itself and discards
  // the channel after that.
  channel->Stopped = true;
  channel->Disconnect();
  const bool during_transfer =
      &command.Handler().Collection() == &session.Server().TransferCommands;
  if (!during_transfer) CloseDataChannel(session);
  command.Reply.SetCodeAndText(226, "Closing data connection.");
}

void CommandSTAT(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  bool with_path = !command.ParamList.empty();
  if (!with_path && session.Security.SecurityOptions.DisableSTATCommand &&
      command.ParamText.empty()) {
    ReplyNotImplemented(command);
    return;
  }
  if (!TFTPServer::RequireLogin(command)) return;
  if (DataChannelOf(session) != nullptr && !DataChannelOf(session)->Stopped) with_path = false;
  if (with_path) {
    ReplyStatusListing(command);
    return;
  }
  command.Reply.SetNumericCode(211);
  command.Reply.Text().clear();
  if (server.OnStat) {
    command.Reply.ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
    std::vector<std::string> entries;
    server.OnStat(session, entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t text = std::min(entries[i].find_first_not_of(' '), entries[i].size());
      command.Reply.Text().push_back((i == 0 ? "" : "     ") + entries[i].substr(text));
    }
  }
  command.Reply.Text().push_back("End of Status");
}

}  // namespace qftp
