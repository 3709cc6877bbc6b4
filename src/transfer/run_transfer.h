// Moving data over the session's prepared data channel while the control
// connection stays answered: ABOR and STAT are handled at once, every other
// command waits until the transfer's final reply.
#pragma once

#include <string>
#include <vector>

#include "control/command_handler.h"
#include "control/ftp_context.h"
#include "control/stream.h"
#include "transfer/data_channel.h"

namespace qftp {

// Largest piece sent in one write; the control connection is polled between
// pieces.
inline constexpr std::size_t kTransferBlockSize = 102400;

// Control lines received during a transfer that neither ABOR nor STAT took.
using TCommandQueue = std::vector<std::string>;

// Runs the transfer of `command`, whose preliminary reply was sent: opens the
// session's DataChannel and moves its Data; then, in one place, chooses the
// one final reply from how the transfer ended (226 completed; 426 aborted
// or network failed; 504 or 425 for a refused data connection; 452 storage
// full or 451 other local failure; none when the server stopped), tells the
// stream's owner once (before the reply for a failure, after it for a
// completed transfer), frees the channel, then runs the queued commands. A
// data connection that cannot be opened at all is answered 426 and then
// ends the session (the failure propagates).
void RunTransfer(TCommand& command);

// Hands `data` to the session's prepared channel with the transfer's final
// replies (226 on success, 426 on failure), sends the preliminary reply
// (`preliminary_code` `preliminary`) at once and runs the transfer.
void StartTransfer(TCommand& command, TDataDirection direction, TTransferData data,
                   int preliminary_code, const std::string& preliminary);

// Takes one complete command line waiting on the control connection, if
// any: ABOR and STAT are handled at once, anything else is queued. Never
// waits. Returns whether a line was taken.
bool PollControl(TFTPServerContext& session, TCommandQueue& queue);

// Move the data over the open data connection and say how that ended:
// Completed only when every byte of the stream (or listing) was sent, or
// when the client ended an upload's data in order. An upload's stream is
// cut back to the last byte received however it ends, and finished
// (flushed and closed) only when it completed; it completes only if the
// control connection did not close before QUIT (a killed client closes
// both), and commands that follow the data's end wait for the final reply.
TTransferOutcome SendStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream);
TTransferOutcome ReceiveStream(TFTPServerContext& session, TCommandQueue& queue, TStream& stream);
TTransferOutcome SendLines(TFTPServerContext& session, TCommandQueue& queue,
                           const TListingLines& lines);

}  // namespace qftp
