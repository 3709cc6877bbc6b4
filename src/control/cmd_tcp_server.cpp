/*
 * Runs the control connection from listening to the last line. Activation fills the command table
 * once and starts the TCP server, which calls back here to accept, greet, read and disconnect. A
 * received line goes first to the command table and, if nothing there takes it, to the
 * unknown-command reply. The configured replies are shared by the session threads, so they are
 * copied before being filled in and sent.
 */
#include "control/cmd_tcp_server.h"

#include "control/errors.h"
#include "control/telnet_line_reader.h"

namespace qftp {

namespace {
// The plain reader keeps the Telnet reader's limit.
constexpr std::size_t kMaxLineLength = TelnetLineReader::kMaxLineLength;
}  // namespace

TCmdTCPServer::TCmdTCPServer() {
  ExceptionReply.SetCodeAndText(500, "Unknown Internal Error");
  Greeting.SetCodeAndText(200, "Welcome");
  HelpReply.SetCodeAndText(100, "Help follows");
  MaxConnectionReply.SetCodeAndText(300, "Too many connections. Try again later.");
  ReplyUnknownCommand.SetCodeAndText(400, "Unknown Command");
  // The table's hooks look up the server's event at each call, so a handler assigned after
  // construction still takes effect.
  CommandHandlers.BeforeCommand = [this](std::string& line, TContext& context) {
    if (OnBeforeCommandHandler) OnBeforeCommandHandler(*this, line, context);
  };
  CommandHandlers.AfterCommand = [this](TContext& context) {
    if (OnAfterCommandHandler) OnAfterCommandHandler(*this, context);
  };
}

// Members of a derived class are already gone when this runs, so a class whose overrides use its
// own members must stop the server in its own destructor.
TCmdTCPServer::~TCmdTCPServer() {
  // Sessions call back into this object: stop them before members go away.
  SetActive(false);
}

void TCmdTCPServer::SetActive(bool active) {
  if (active) {
    Activate();
    return;
  }
  // Moved out under the lock but stopped outside it: Stop waits for sessions, and Accept, Active
  // and BoundPort take the same mutex. A second switch-off finds null and does nothing.
  std::unique_ptr<platform::TcpServer> tcp;
  {
    std::lock_guard lock(state_mutex_);
    tcp = std::move(tcp_);
  }
  if (tcp) tcp->Stop();
}

void TCmdTCPServer::Activate() {
  std::lock_guard lock(state_mutex_);
  if (tcp_) return;
  // Done once per object, so switching off and on again does not add the commands twice.
  if (!commands_initialized_) {
    commands_initialized_ = true;
    InitializeCommands();
    // A help reply with code 0 at the first activation leaves the generic HELP out.
    if (HelpReply.NumericCode() > 0) {
      // A generic HELP that sends the configured help reply.
      TCommandHandler& help = CommandHandlers.Add("HELP");
      help.NormalReply.CopyFrom(HelpReply);
    }
  }
  // Kept local until Start succeeds: if it throws, tcp_ stays null and activation can be tried
  // again.
  auto tcp = std::make_unique<platform::TcpServer>(*this);
  platform::ListenOptions options;
  options.port = DefaultPort;
  options.backlog = ListenQueue;
  options.address = BindAddress;
  options.limits = SessionCaps;
  tcp->Start(options);
  tcp_ = std::move(tcp);
}

bool TCmdTCPServer::Active() const {
  std::lock_guard lock(state_mutex_);
  return tcp_ != nullptr && tcp_->Active();
}

std::uint16_t TCmdTCPServer::BoundPort() const {
  std::lock_guard lock(state_mutex_);
  return tcp_ ? tcp_->Port() : 0;
}

std::unique_ptr<TContext> TCmdTCPServer::CreateContext(
    std::unique_ptr<platform::Connection> connection) {
  return std::make_unique<TContext>(std::move(connection));
}

std::unique_ptr<platform::SessionSlot> TCmdTCPServer::Accept(
    std::unique_ptr<platform::Connection> connection) {
  if (MaxConnections > 0) {
    std::size_t sessions = 0;
    {
      // The lock covers only the count, not the refusal written below.
      std::lock_guard lock(state_mutex_);
      sessions = tcp_ ? tcp_->SessionCount() : 0;
    }
    if (sessions >= static_cast<std::size_t>(MaxConnections)) {
      // A fresh socket's buffer always takes the short refusal, so this
      // write never holds up the accepting thread.
      CreateContext(std::move(connection))->WriteReply(MaxConnectionReply);
      return nullptr;
    }
  }
  return CreateContext(std::move(connection));
}

// Returns the raw line, with its CRLF, instead of writing through a context, as none has been
// created for this connection.
std::string TCmdTCPServer::Refuse(const platform::SessionRefusal& refusal) {
  if (OnConnectionRefused) OnConnectionRefused(refusal);
  const std::string limit = std::to_string(refusal.limit);
  if (refusal.cap == platform::SessionRefusal::Cap::kPerAddress) {
    return "421 Too many connections from your address (" + limit +
           "), closing control connection.\r\n";
  }
  return "421 Too many connections (" + limit + "), closing control connection.\r\n";
}

void TCmdTCPServer::Connect(platform::SessionSlot& session) {
  DoConnect(static_cast<TContext&>(session));
}

void TCmdTCPServer::DoConnect(TContext& context) {
  if (OnConnect) OnConnect(context);
  // OnConnect may have closed the connection, so it is tested again before greeting.
  if (context.Connection().Connected() && Greeting.HasReply()) {
    TReplyFTP reply(&ReplyTexts);
    reply.CopyFrom(Greeting);
    reply.FillText();
    context.WriteReply(reply);
  }
}

bool TCmdTCPServer::Execute(platform::SessionSlot& session) {
  auto& context = static_cast<TContext&>(session);
  if (!context.Connection().Connected()) return false;
  std::optional<std::string> line = ReadCommandLine(context);
  if (!line) return false;
  // An empty line is neither dispatched nor answered, and the session goes on.
  if (!line->empty() && !CommandHandlers.HandleCommand(*line, context)) {
    HandleUnknownLine(context, *line);
  }
  return context.Connection().Connected();
}

void TCmdTCPServer::Disconnect(platform::SessionSlot& session) {
  DoDisconnect(static_cast<TContext&>(session));
}

void TCmdTCPServer::DoDisconnect(TContext& context) {
  if (OnDisconnect) OnDisconnect(context);
}

std::optional<std::string> TCmdTCPServer::ReadCommandLine(TContext& context) {
  // Plain line reader: LF ends the line, a CR before it is dropped.
  std::string line;
  bool too_long = false;
  platform::Connection& connection = context.Connection();
  for (;;) {
    std::uint8_t byte = 0;
    try {
      byte = connection.ReadByte();
    } catch (const platform::ConnectionClosed&) {
      return std::nullopt;
    }
    if (byte == '\n') break;
    // One byte beyond the limit is stored to leave room for the CR of a line that is exactly at
    // the limit. Further bytes are dropped but still read up to the LF, so the next call starts on
    // a fresh line.
    if (line.size() < kMaxLineLength + 1) {
      line.push_back(static_cast<char>(byte));
    } else {
      too_long = true;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Tested after the CR is removed: limit plus CR passes, while limit plus one other character
  // throws.
  if (too_long || line.size() > kMaxLineLength) throw EngineError("Max line length exceeded.");
  return line;
}

void TCmdTCPServer::HandleUnknownLine(TContext& context, const std::string& /*line*/) {
  TReplyFTP reply(&ReplyTexts);
  reply.CopyFrom(ReplyUnknownCommand);
  reply.FillText();
  context.WriteReply(reply);
}

}  // namespace qftp
