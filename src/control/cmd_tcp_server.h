// The command server: accepts control connections, greets, reads one line at
// a time, dispatches it through the command table and answers lines nobody
// takes. The FTP engine derives from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/command_handler.h"
#include "control/context.h"
#include "control/reply.h"
#include "platform/net/tcp_server.h"

namespace qftp {

class TCmdTCPServer : public platform::ConnectionHandler {
 public:
  TCmdTCPServer();
  ~TCmdTCPServer() override;
  TCmdTCPServer(const TCmdTCPServer&) = delete;
  TCmdTCPServer& operator=(const TCmdTCPServer&) = delete;

  // Settings and configured replies: set before activation, read-only while
  // active (shared by every session thread).
  TRepliesFTP ReplyTexts;
  TReplyFTP ExceptionReply{&ReplyTexts};
  TReplyFTP Greeting{&ReplyTexts};
  TReplyFTP HelpReply{&ReplyTexts};
  TReplyFTP MaxConnectionReply{&ReplyTexts};
  TReplyFTP ReplyUnknownCommand{&ReplyTexts};
  TCommandHandlers CommandHandlers{ExceptionReply, ReplyTexts};

  std::uint16_t DefaultPort = 21;
  // Queued, not yet accepted connections; 0: the host's maximum.
  int ListenQueue = 0;
  // Empty: all addresses (IPv4 and, where supported, IPv6).
  std::string BindAddress;
  // 0: no limit.
  int MaxConnections = 0;
  // Caps on the sessions at once, in all and per peer address; null: none.
  // A connection over one is answered 421 and closed by the accepting
  // thread, before a session or a thread is spent on it. Shared with the
  // servers that count together.
  std::shared_ptr<platform::SessionLimits> SessionCaps;

  // Events, raised on the session's thread, concurrently across sessions.
  std::function<void(TContext& context)> OnConnect;
  std::function<void(TContext& context)> OnDisconnect;
  // Raised on the accepting thread for each connection SessionCaps refused;
  // must not block (every refusal of a flood passes through it).
  std::function<void(const platform::SessionRefusal& refusal)> OnConnectionRefused;
  std::function<void(TCmdTCPServer& sender, std::string& line, TContext& context)>
      OnBeforeCommandHandler;
  std::function<void(TCmdTCPServer& sender, TContext& context)> OnAfterCommandHandler;

  // Switching on the first time fills the command table (InitializeCommands)
  // and starts listening; throws platform::BindError. Switching off stops:
  // closes listeners and connections, waits for every session to end.
  // Not to be called from a session thread.
  void SetActive(bool active);
  bool Active() const;
  // The bound control port (after activation; useful with DefaultPort 0).
  std::uint16_t BoundPort() const;

 protected:
  virtual std::unique_ptr<TContext> CreateContext(std::unique_ptr<platform::Connection> connection);
  // The first line a client sees; runs OnConnect first.
  virtual void DoConnect(TContext& context);
  virtual void DoDisconnect(TContext& context);
  // One command line without its line end; "" when there is nothing to
  // handle; nullopt when the connection has ended.
  virtual std::optional<std::string> ReadCommandLine(TContext& context);
  virtual void HandleUnknownLine(TContext& context, const std::string& line);
  virtual void InitializeCommands() {}

  // platform::ConnectionHandler
  std::unique_ptr<platform::SessionSlot> Accept(
      std::unique_ptr<platform::Connection> connection) override;
  std::string Refuse(const platform::SessionRefusal& refusal) override;
  void Connect(platform::SessionSlot& session) override;
  bool Execute(platform::SessionSlot& session) override;
  void Disconnect(platform::SessionSlot& session) override;

 private:
  void Activate();

  mutable std::mutex state_mutex_;  // guards tcp_ and commands_initialized_
  std::unique_ptr<platform::TcpServer> tcp_;
  bool commands_initialized_ = false;
};

}  // namespace qftp
