#include "control/ftp_server.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "control/errors.h"
#include "control/telnet_line_reader.h"
#include "text/ascii.h"
#include "text/replace.h"
#include "text/utf8.h"

namespace qftp {

TFTPServer::TFTPServer(TCommandRegistration register_commands)
    : register_commands_(std::move(register_commands)) {
  DataConnectorFactory = [](platform::Connection& control) {
    return platform::MakeHostDataConnector(control);
  };
  Greeting.SetCodeAndText(220, "FTP Server ready.");
  ReplyUnknownCommand.SetCodeAndText(500, "Unknown Command");
  ReplyUnknownSITCommand.SetCodeAndText(500, "Invalid SITE command.");
  // HELP is an FTP command of its own; no generic help handler.
  HelpReply.SetCode("");
}

TFTPServer::~TFTPServer() {
  // Sessions call the overrides below: stop them while this object is whole.
  SetActive(false);
}

void TFTPServer::SetUseTLS(TUseTLS value) {
  if (value != TUseTLS::utNoTLSSupport && !TLSCapable()) {
    throw EngineError("SSL IOHandler is required for this setting");
  }
  if (value == TUseTLS::utUseImplicitTLS && use_tls_ != TUseTLS::utUseImplicitTLS &&
      DefaultDataPort == 20) {
    DefaultDataPort = 989;
  } else if (value != TUseTLS::utUseImplicitTLS && use_tls_ == TUseTLS::utUseImplicitTLS &&
             DefaultDataPort == 989) {
    DefaultDataPort = 20;
  }
  use_tls_ = value;
}

std::unique_ptr<TContext> TFTPServer::CreateContext(
    std::unique_ptr<platform::Connection> connection) {
  return std::make_unique<TFTPServerContext>(std::move(connection), *this);
}

void TFTPServer::DoConnect(TContext& context) {
  auto& session = static_cast<TFTPServerContext&>(context);
  if (use_tls_ == TUseTLS::utUseImplicitTLS) {
    // Nothing, the greeting included, may pass in clear.
    if (OnConnect) OnConnect(context);
    if (!SecureControlConnection(session).ok()) {
      context.Connection().Close();
      return;
    }
    TReplyFTP reply(&ReplyTexts);
    FillGreeting(session, reply);
    if (reply.HasReply()) context.WriteReply(reply);
    if (reply.NumericCode() == 421) context.Connection().Close();
    return;
  }
  if (!OnGreeting) {
    TCmdTCPServer::DoConnect(context);
    return;
  }
  TReplyFTP reply(&ReplyTexts);
  FillGreeting(session, reply);
  context.WriteReply(reply);
  if (OnConnect) OnConnect(context);
  if (reply.NumericCode() == 421) context.Connection().Close();
}

void TFTPServer::FillGreeting(TFTPServerContext& session, TReplyFTP& reply) const {
  reply.CopyFrom(Greeting);
  if (OnGreeting) OnGreeting(session, reply);
  reply.FillText();
}

platform::TlsStatus TFTPServer::SecureControlConnection(TFTPServerContext& session) const {
  const platform::TlsStatus status = session.Connection().StartTls(TLSContext, TLSHandshakeTimeout);
  if (!status.ok()) return status;
  session.Security.SecurityMechanism = "TLS";
  session.Security.CommandChannelCleared = false;
  // Protection choices belong to one security exchange.
  session.Security.Reset();
  if (OnTLSEstablished) OnTLSEstablished(session);
  return status;
}

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::chrono::milliseconds TimeLeft(Clock::time_point until) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()),
                  std::chrono::milliseconds::zero());
}

// Bytes a session may send without making a line before the rest is paced:
// a few lines' worth, so that no client that means a command meets it.
constexpr std::size_t kUnpacedBytes = 4 * TelnetLineReader::kMaxLineLength;
// The pause before each further round of reading such bytes.
constexpr std::chrono::milliseconds kPace{10};

}  // namespace

std::optional<std::string> TFTPServer::ReadCommandLine(TContext& context) {
  auto& session = static_cast<TFTPServerContext&>(context);
  platform::Connection& connection = session.Connection();
  // The session is idle from here on: the previous command has been
  // answered. Bytes of a line still unfinished do not restart the clock, so
  // a client cannot hold its session by trickling them.
  const std::optional<Clock::time_point> idle_until =
      IdleTimeout.count() > 0 ? std::optional(Clock::now() + IdleTimeout) : std::nullopt;
  const std::optional<Clock::time_point> login_until = LoginDeadline(session);
  std::string line;
  for (;;) {
    // Checked before every read, so that a command that comes after the
    // expiry finds the channel gone however late this thread woke.
    if (session.DataPort.PassiveExpiry && Clock::now() >= *session.DataPort.PassiveExpiry) {
      session.DropDataChannel();
    }
    // Before the poll: lines already waiting when the login bound passes do
    // not put it off.
    if (login_until && Clock::now() >= *login_until) {
      CloseUnloggedSession(session);
      return std::nullopt;
    }
    switch (PollCommandLine(session, line)) {
      case ControlLine::kLine:
        return line;
      case ControlLine::kClosed:
        // A line cut short by the client's disappearance is never run: a
        // truncated command could mean something else than what was typed.
        return std::nullopt;
      case ControlLine::kNone:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (idle_until && now >= *idle_until) {
      CloseIdleSession(session);
      return std::nullopt;
    }
    const std::optional<Clock::time_point> until =
        Earliest(Earliest(idle_until, login_until), session.DataPort.PassiveExpiry);
    if (session.LineReader.BytesSinceLine() > kUnpacedBytes) {
      // More than any command needs, and still no line: what follows can
      // only end in a refusal or at a bound, so it is taken at a bounded rate
      // (kPollBudget a round), and a client that sends it without end costs
      // next to nothing meanwhile.
      connection.SleepUnlessStopped(until ? std::min(kPace, TimeLeft(*until)) : kPace);
    }
    // One wait until bytes arrive, the connection ends, the server stops or
    // the earlier bound passes; the next round finds out which.
    connection.WaitReadable(until ? TimeLeft(*until) : std::chrono::milliseconds(-1));
  }
}

void TFTPServer::CloseIdleSession(TFTPServerContext& session) const {
  // The port is free by the time the client reads the reply.
  session.DropDataChannel();
  TReplyFTP reply(&ReplyTexts);
  reply.SetCodeAndText(421, "Timeout (" + std::to_string(IdleTimeout.count()) +
                                " seconds): closing control connection.");
  session.WriteReply(reply);
  session.Connection().Close();
}

std::optional<Clock::time_point> TFTPServer::LoginDeadline(TFTPServerContext& session) {
  // Logins happen only between reads, so checking here sees every one.
  if (session.Login.LoggedIn) session.LoginDeadline.reset();
  return session.LoginDeadline;
}

void TFTPServer::CloseUnloggedSession(TFTPServerContext& session) const {
  session.DropDataChannel();
  const auto seconds = LoginTimeout.count();
  TReplyFTP reply(&ReplyTexts);
  reply.SetCodeAndText(421, "No login within " + std::to_string(seconds) +
                                (seconds == 1 ? " second" : " seconds") +
                                ": closing control connection.");
  session.WriteReply(reply);
  session.Connection().Close();
}

TFTPServer::ControlLine TFTPServer::PollCommandLine(TFTPServerContext& session,
                                                    std::string& line) const {
  platform::Connection& connection = session.Connection();
  std::string answer;
  // A client that sends faster than this loop takes would otherwise keep
  // the caller here for as long as it sends: the idle bound, the server's
  // stop and a running transfer all wait for the return.
  std::size_t budget = kPollBudget;
  while (budget > 0 && connection.WaitReadable(std::chrono::milliseconds(0))) {
    const std::string_view received = connection.Buffered();
    std::size_t used = 0;
    const TelnetLineReader::Status status =
        session.LineReader.Feed(received.substr(0, budget), used, answer);
    connection.Consume(used);
    budget -= used;
    if (!answer.empty()) {
      session.Send(answer);
      answer.clear();
    }
    if (status == TelnetLineReader::Status::kLine) {
      line = session.LineReader.TakeLine();
      return ControlLine::kLine;
    }
    if (status == TelnetLineReader::Status::kTooLong) {
      TReplyFTP reply(&ReplyTexts);
      reply.CopyFrom(ReplyUnknownCommand);
      reply.SetText("Max line length exceeded.");
      session.WriteReply(reply);
    }
  }
  return connection.Connected() ? ControlLine::kNone : ControlLine::kClosed;
}

void TFTPServer::SetPASVBoundPortMin(int value) {
  if (value < 0) throw EFTPCannotBeNegative("Property can not be a negative number.");
  // 0 switches the range off, so it is always allowed.
  if (value != 0 && pasv_bound_port_max_ != 0 && value >= pasv_bound_port_max_) {
    throw EFTPBoundPortMinLess("PASVBoundPortMin must be less than PASVBoundPortMax.");
  }
  pasv_bound_port_min_ = static_cast<std::uint16_t>(value);
}

void TFTPServer::SetPASVBoundPortMax(int value) {
  if (value < 0) throw EFTPCannotBeNegative("Property can not be a negative number.");
  if (value != 0 && pasv_bound_port_min_ != 0 && pasv_bound_port_min_ >= value) {
    throw EFTPBoundPortMaxGreater("PASVBoundPortMax must be greater than PASVBoundPortMin.");
  }
  pasv_bound_port_max_ = static_cast<std::uint16_t>(value);
}

void TFTPServer::HandleUnknownLine(TContext& context, const std::string& line) {
  ReplyUnknownLine(context, line, nullptr);
}

void TFTPServer::ReplyUnknownLine(TContext& session, const std::string& line,
                                  TReplyFTP* reply) const {
  std::string shown = line;
  const std::size_t cut = shown.find_first_of(" \t");
  if (cut != std::string::npos && cut > 0) {
    for (std::size_t i = 0; i < cut; ++i) shown[i] = AsciiUpper(shown[i]);
  }
  TReplyFTP fresh(&ReplyTexts);
  if (reply == nullptr) {
    fresh.CopyFrom(ReplyUnknownCommand);
    reply = &fresh;
  }
  reply->SetText("'" + shown + "': command not understood.");
  session.WriteReply(*reply);
}

bool TFTPServer::RequireLogin(TCommand& command) {
  if (SessionOf(command).Login.LoggedIn) return true;
  if (!RefuseBeforeTls(command)) command.Reply.SetCodeAndText(530, "Not logged in.");
  return false;
}

bool TFTPServer::RefuseBeforeTls(TCommand& command) {
  const TFTPServerContext& session = SessionOf(command);
  if (session.Server().UseTLS() != TUseTLS::utUseRequireTLS ||
      session.Security.SecurityMechanism == "TLS") {
    return false;
  }
  command.Reply.SetCodeAndText(530, kTlsRequiredText);
  return true;
}

void TFTPServer::RefuseAndClose(TCommand& command) const {
  command.DisconnectAfter = true;
  command.Reply.SetCodeAndText(421, "Service not available, closing control connection.");
  if (OnLoginFailureBanner) {
    OnLoginFailureBanner(SessionOf(command), command.Reply);
    command.Reply.SetCodeAndText(421, JoinCrLf(command.Reply.Text()));
  }
}

void TFTPServer::UseIndentedFormat(TReply& reply) {
  if (auto* ftp = dynamic_cast<TReplyFTP*>(&reply))
    ftp->ReplyFormat = TReplyRFCFormat::rfIndentMidLines;
}

std::string TFTPServer::ResolvePath(TFTPServerContext& session, std::string_view text,
                                    NameUse use) const {
  // On Windows a malformed name would become a different one (U+FFFD) on
  // its way to the wide API; on Linux a name no client could show.
  if (!IsValidUtf8(text)) {
    throw EngineRefusal(use == NameUse::kNew ? 553 : 550, "File name is not valid UTF-8.");
  }
  if (PathProcessing == TFTPPathProcessing::ftppCustom) {
    std::string custom(text);
    if (OnCustomPathProcess) OnCustomPathProcess(session, custom);
    return custom;
  }
  return qftp::ResolvePath(PathProcessing, session.Paths.CurrentDirectory, text);
}

std::string TFTPServer::ParentTokenFor(TFTPServerContext& session) const {
  if (PathProcessing == TFTPPathProcessing::ftppCustom) return ResolvePath(session, "..");
  return ParentToken(PathProcessing);
}

std::string TFTPServer::StripTrailingSeparatorOf(std::string_view text) const {
  return StripTrailingSeparator(PathProcessing, text);
}

TFTPServerContext& TFTPServer::SessionOf(TCommand& command) {
  return static_cast<TFTPServerContext&>(command.Session());
}

void TFTPServer::InitializeCommands() {
  if (register_commands_) register_commands_(*this);
}

}  // namespace qftp
