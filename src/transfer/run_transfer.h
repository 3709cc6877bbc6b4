// Moving data over the session's prepared data channel while the control
// connection stays answered: ABOR and STAT are handled at once, every other
// command waits until the transfer's final reply.
#pragma once

#include <string>
#include <vector>

#include "control/command_handler.h"
#include "control/ftp_context.h"
#include "transfer/data_channel.h"
#include "transfer/stream.h"

namespace qftp {

// Largest piece sent in one write; the control connection is polled between
// pieces.
inline constexpr std::size_t kTransferBlockSize = 102400;

// Control lines received during a transfer that neither ABOR nor STAT took.
using TCommandQueue = std::vector<std::string>;

// Runs the transfer of `command`, whose preliminary reply was sent: opens the
// session's DataChannel, moves its Data, sends the final reply, frees the
// channel, then runs the queued commands. A failure to open the data
// connection propagates (after its 426 reply) and ends the session.
void RunTransfer(TCommand& command, bool client_handshake);

// Hands `data` to the session's prepared channel with the transfer's final
// replies (226 on success, 426 on failure), sends the preliminary reply
// (`preliminary_code` `preliminary`) at once and runs the transfer.
void StartTransfer(TCommand& command, TDataDirection direction, TTransferData data,
                   int preliminary_code, const std::string& preliminary, bool client_handshake);

// Takes one complete command line waiting on the control connection, if
// any: ABOR and STAT are handled at once, anything else is queued. Never
// waits.
void PollControl(TFTPServerContext& session, TCommandQueue& queue);

void SendStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream);
void ReceiveStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream);
void SendLines(TFTPServerContext& session, TCommandQueue& queue, const TListingLines& lines);

}  // namespace qftp
