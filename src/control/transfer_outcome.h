// How a transfer ended: what the engine tells a stream's owner once, and
// what the final reply is chosen from.
#pragma once

#include <cstdint>
#include <string>

namespace qftp {

// How a transfer ended.
enum class TTransferEnd {
  Completed,      // the end was reached: the client's end of data on upload,
                  // every byte sent on download
  NotOpened,      // the data connection was never opened (refused peer, wait
                  // given up): no byte moved
  Aborted,        // ABOR
  NetworkFailed,  // the data or control connection failed or closed early
  LocalFailed,    // reading, writing, flushing or closing the stream failed
  Stopped,        // the server stopped
};

struct TTransferOutcome {
  TTransferEnd End = TTransferEnd::Completed;
  // Bytes moved over the data connection (written into or read from the
  // stream).
  std::int64_t Bytes = 0;
  // Why it did not complete; printable, empty when it did.
  std::string Reason;
  // LocalFailed: the storage is full.
  bool StorageFull = false;

  bool IsCompleted() const { return End == TTransferEnd::Completed; }
};

}  // namespace qftp
