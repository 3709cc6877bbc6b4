// The drop box's file handlers called directly, the way the engine's
// transfer commands call them, with a session of their own (no connection).
#pragma once

#include <memory>
#include <string>

#include "control/ftp_context.h"
#include "control/stream.h"
#include "support/form_fixture.h"
#include "support/loopback_client.h"

namespace qftp::test {

class FileHandlerCalls {
 public:
  // A session logged in as `user` with `password`, at the root "/" as a
  // named login leaves it.
  explicit FileHandlerCalls(FormFixture& fixture, const std::string& user = "bob",
                            const std::string& password = "");

  TFTPServerContext& Session() { return session_; }

  // The store handler's stream for `path` (a processed path such as
  // "/Report.PDF"; the handlers take the "./" spelling alike); null when
  // refused. Throws what the handler throws.
  std::unique_ptr<TStream> Store(const std::string& path, bool append = false);
  // A whole successful upload: the handler, `content` written at the
  // position the engine uses (the end for an append), Finish() and
  // TransferEnded() as completed.
  // False when the handler refused.
  bool Upload(const std::string& path, const std::string& content, bool append = false);
  // The retrieve handler's stream; null when refused.
  std::unique_ptr<TStream> Retrieve(const std::string& path);

 private:
  struct Connected;
  static Connected Connect();
  FileHandlerCalls(FormFixture& fixture, Connected connected, const std::string& user,
                   const std::string& password);

  FormFixture& fixture_;
  // The client end of the session's control connection (a real loopback
  // one, so that the handlers see a peer address as in a session).
  LoopbackClient client_;
  TFTPServerContext session_;
};

// Every byte of `stream` from its position on.
std::string ReadAll(TStream& stream);

}  // namespace qftp::test
