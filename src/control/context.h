// The per-connection context the command server keeps: it owns the control
// connection. The FTP session context derives from it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/reply.h"
#include "platform/net/connection.h"
#include "platform/net/tcp_server.h"

namespace qftp {

class TContext : public platform::SessionSlot {
 public:
  explicit TContext(std::unique_ptr<platform::Connection> connection);
  ~TContext() override;

  // Session thread only (Close may also come from the server's stop).
  platform::Connection& Connection() const { return *connection_; }

  // The one writer of the control connection: replies, extra lines, Telnet
  // answers and refusals all leave through here, in the order they are
  // sent. Throws platform::ConnectionClosed or platform::SocketError (a
  // client that stopped reading for the write bound), which ends the
  // session as a closed connection does.
  void Send(std::string_view bytes);
  // Writes the lines, each followed by CR LF, in one write.
  void WriteLines(const std::vector<std::string>& lines);
  // Writes a reply's wire lines in one write.
  void WriteReply(const TReply& reply);

 private:
  std::unique_ptr<platform::Connection> connection_;
};

}  // namespace qftp
