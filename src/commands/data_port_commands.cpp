/*
 * Sets up the data connection for the active commands PORT and EPRT and the passive commands PASV,
 * SPSV and EPSV. The active pair reads an address and port from the parameter, puts them through
 * the refusal rules and makes them the peer of a new data channel. The passive commands share
 * BindPassive, which opens a listener and returns the endpoint really bound. They meet in the
 * session's DataPort state: a refusal there is cleared by the next active request or by a
 * successful passive one.
 */
#include "commands/data_port_commands.h"

#include <chrono>
#include <optional>

#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "platform/net/ipv6_support.h"
#include "text/ascii.h"
#include "text/decimal.h"
#include "text/replace.h"
#include "transfer/data_channel.h"

namespace qftp {

namespace {

constexpr const char* kReservedPort =
    "PORT/EPRT Command disabled for reserved port range (1-1024).";

// True means that the reply is already set and the caller must return without touching it.
bool RefuseAfterEpsvAll(TCommand& command, const TFTPServerContext& session) {
  if (!session.DataPort.EpsvAllMode) return false;
  command.Reply.SetCodeAndText(501, command.Handler().Command + " not allowed after EPSV ALL");
  return true;
}

void RefuseDataPort(TCommand& command, TFTPServerContext& session, int code,
                    std::string_view text) {
  session.DataPort.DataPortRefused = true;
  command.Reply.SetCodeAndText(code, text);
}

// Both ends count as reserved: 1024 is refused and 1025 is not. With the option off, no port is.
bool IsReservedPort(const TFTPServerContext& session, std::int64_t port) {
  return session.Security.SecurityOptions.NoReservedRangePORT && port >= 1 && port <= 1024;
}

// Compares texts and not parsed addresses, so another spelling of the client's own address counts
// as foreign.
bool IsForeignAddress(TFTPServerContext& session, const std::string& address) {
  return session.Security.SecurityOptions.RequirePORTFromSameIP &&
         address != session.Connection().PeerAddress();
}

// " (1)" or " (2)": the protocol family the client should use instead.
std::string UseOwnFamily(const TFTPServerContext& session) {
  return session.Connection().IsIPv6() ? " (2)" : " (1)";
}

// The 200 comes last, so that an exception while the channel is made or given its peer cannot
// leave a success reply behind.
void PrepareActive(TCommand& command, TFTPServerContext& session, const std::string& address,
                   std::uint16_t port, bool ipv6) {
  CreateDataChannel(session, false).SetDataPeer(address, port, ipv6);
  ReplyCommandOk(command, 200);
}

}  // namespace

void CommandPORT(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  // Cleared before any check, so a refusal of an earlier request does not outlive a new one.
  session.DataPort.DataPortRefused = false;
  // The login check comes first, and when it fails the || skips the second check, which keeps its
  // reply from being overwritten.
  if (!TFTPServer::RequireLogin(command) || RefuseAfterEpsvAll(command, session)) return;
  if (session.Security.SecurityOptions.BlockAllPORTTransfers) {
    RefuseDataPort(command, session, 502, "PORT/EPRT Command disabled.");
    return;
  }
  // h1,h2,h3,h4,p1,p2: the address exactly as written (so that the
  // same-address rule compares texts), the port bytes as numbers.
  const std::string& text = command.ParamText;
  std::string address;
  std::size_t start = 0;
  for (int piece = 0; piece < 4; ++piece) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (piece > 0) address += '.';
    if (start < text.size()) address.append(text, start, end - start);
    start = comma == std::string::npos ? text.size() : comma + 1;
  }
  const std::size_t comma = text.find(',', start);
  const std::string_view high_text = Trim(std::string_view(text).substr(
      start, comma == std::string::npos ? std::string::npos : comma - start));
  const std::string_view low_text = comma == std::string::npos
                                        ? std::string_view()
                                        : Trim(std::string_view(text).substr(comma + 1));
  const std::optional<std::int64_t> high = ParseDecimalInteger(high_text);
  if (!high) throw EngineError("'" + std::string(high_text) + "' is not a valid integer value");
  const std::optional<std::int64_t> low = ParseDecimalInteger(low_text);
  if (!low) throw EngineError("'" + std::string(low_text) + "' is not a valid integer value");
  // A byte outside 0..255 would silently name another port.
  if (*high < 0 || *high > 255 || *low < 0 || *low > 255) {
    RefuseDataPort(command, session, 500, "Invalid port number");
    return;
  }
  // High byte first: 19 and 137 give 19 * 256 + 137 = 5001. With both bytes checked the result is
  // at most 65535 and fits the cast below.
  const std::int64_t port = *high * 256 + *low;
  if (IsReservedPort(session, port)) {
    RefuseDataPort(command, session, 504, kReservedPort);
    return;
  }
  if (IsForeignAddress(session, address)) {
    RefuseDataPort(command, session, 504, kSameAddressOnly);
    return;
  }
  PrepareActive(command, session, address, static_cast<std::uint16_t>(port), false);
}

void CommandEPRT(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  session.DataPort.DataPortRefused = false;
  if (!TFTPServer::RequireLogin(command) || RefuseAfterEpsvAll(command, session)) return;
  const std::string& text = command.ParamText;
  if (text.empty()) {
    session.DataPort.DataPortRefused = true;
    command.Reply.SetCodeAndText(501, "Error in parameters to EPRT");
    return;
  }
  if (session.Security.SecurityOptions.BlockAllPORTTransfers) {
    command.Reply.SetCodeAndText(502, "PORT/EPRT Command disabled.");
    return;
  }

  // d proto d address d port d: the piece before the first delimiter and
  // anything after the fourth are ignored.
  const char delimiter = text.front();
  std::string pieces[3];
  std::size_t start = 1;
  for (std::string& piece : pieces) {
    if (start > text.size()) break;
    std::size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    piece = text.substr(start, end - start);
    start = end + 1;
  }
  // A number that cannot be read becomes -1, which lies outside the accepted protocols and ports,
  // so the checks below refuse it without an exception.
  const std::int64_t protocol = ParseDecimalInteger(Trim(pieces[0])).value_or(-1);
  const std::string& address = pieces[1];
  const std::int64_t port = ParseDecimalInteger(Trim(pieces[2])).value_or(-1);

  const bool ipv6 = session.Connection().IsIPv6();
  // The order matters: a host without IPv6 must point the client to (1) before the families are
  // compared, and the port range is settled before the cast to 16 bits. Protocol 2 on an IPv4
  // session of an IPv6 host is a mismatch, answered with "use (1)".
  if (protocol == 2 && !platform::HostSupportsIPv6()) {
    RefuseDataPort(command, session, 522, "Network protocol not supported, use (1)");
  } else if ((protocol != 1 && protocol != 2) || (protocol == 1) == ipv6) {
    RefuseDataPort(command, session, 522, "Network protocol mismatch, use" + UseOwnFamily(session));
  } else if (port < 0 || port > 65535) {
    RefuseDataPort(command, session, 500, "Invalid port number");
  } else if (IsReservedPort(session, port)) {
    RefuseDataPort(command, session, 504, kReservedPort);
  } else if (address.empty()) {
    RefuseDataPort(command, session, 500, "Invalid IP Address");
  } else if (IsForeignAddress(session, address)) {
    RefuseDataPort(command, session, 504, kSameAddressOnly);
  } else {
    PrepareActive(command, session, address, static_cast<std::uint16_t>(port), ipv6);
  }
}

namespace {

// Steps shared by every passive set-up once its own checks have passed:
// the address and port to bind, the channel, the bind, the session's state.
PassiveEndpoint BindPassive(TFTPServerContext& session) {
  const TFTPServer& server = session.Server();
  PassiveEndpoint endpoint{session.Connection().LocalAddress(), server.DefaultDataPort,
                           session.Connection().IsIPv6()};
  // Runs before the channel exists, so that a change it makes to the endpoint still decides what
  // is bound.
  if (server.OnPASVBeforeBind) {
    server.OnPASVBeforeBind(session, endpoint.address, endpoint.port, endpoint.ipv6);
  }
  TDataChannel& channel = CreateDataChannel(session, true);
  channel.SetDataPeer(endpoint.address, endpoint.port, endpoint.ipv6);
  try {
    channel.BeginListening();
  } catch (const platform::DataConnectionError& error) {
    throw EngineError(error.what());
  }
  // Read back from the channel, because a bind to port 0 lets the system choose the port, and the
  // client must be told the real one.
  endpoint.address = channel.BoundAddress();
  endpoint.port = channel.BoundPort();
  // Reached after a successful bind; a failed one throws above and leaves an earlier refusal
  // standing.
  session.DataPort.DataPortRefused = false;
  // A listener nobody uses would hold a port of a shared range for as long
  // as its session lasts.
  if (server.PassiveIdleTimeout.count() > 0) {
    session.DataPort.PassiveExpiry = std::chrono::steady_clock::now() + server.PassiveIdleTimeout;
  }
  return endpoint;
}

}  // namespace

// On false the reply is set and `endpoint` is untouched. A failed bind does not return false but
// throws EngineError.
bool PreparePassive(TCommand& command, PassiveEndpoint& endpoint) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  if (!TFTPServer::RequireLogin(command) || RefuseAfterEpsvAll(command, session)) return false;
  endpoint = BindPassive(session);
  return true;
}

void CommandPASV(TCommand& command) {
  PassiveEndpoint endpoint;
  if (!PreparePassive(command, endpoint)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  // The listener is already bound here, so a changed address or port alters what the client is
  // told and not where the server listens.
  if (server.OnPASVReply)
    server.OnPASVReply(session, endpoint.address, endpoint.port, endpoint.ipv6);
  std::string text = ReplaceAll(endpoint.address, ".", ",");
  // Port 5001 is sent as "19,137": 5001 / 256 = 19, remainder 137.
  text += "," + std::to_string(endpoint.port / 256) + "," + std::to_string(endpoint.port % 256);
  command.Reply.SetCodeAndText(227, "Entering Passive Mode (" + text + ").");
}

void CommandSPSV(TCommand& command) {
  PassiveEndpoint endpoint;
  if (!PreparePassive(command, endpoint)) return;
  command.Reply.SetCodeAndText(227, std::to_string(endpoint.port));
}

void CommandEPSV(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  const bool ipv6 = session.Connection().IsIPv6();
  const std::string_view argument = Trim(command.ParamText);
  // Without an argument the family of the control connection is used, which passes the comparison
  // further down.
  bool requested_ipv6 = ipv6;
  if (!argument.empty()) {
    if (const std::optional<std::int64_t> protocol = ParseDecimalInteger(argument)) {
      if (*protocol == 1) {
        requested_ipv6 = false;
      } else if (*protocol == 2 && platform::HostSupportsIPv6()) {
        requested_ipv6 = true;
      } else if (*protocol == 2) {
        command.Reply.SetCodeAndText(522, "Network protocol not supported, use (1)");
        return;
      } else {
        command.Reply.SetCodeAndText(522, "Protocol not supported, use" + UseOwnFamily(session));
        return;
      }
    } else if (EqualsIgnoreCase(argument, "ALL")) {
      // ALL just sets the mode and opens no listener; the client still has to send a plain EPSV to
      // get a port.
      session.DataPort.EpsvAllMode = true;
      command.Reply.SetCodeAndText(200, " EPSV ALL sent, now only accepting EPSV connections");
      return;
    } else {
      command.Reply.SetCodeAndText(522, platform::HostSupportsIPv6()
                                            ? "Network protocol not supported, use (1,2)"
                                            : "Network protocol not supported, use (1)");
      return;
    }
  }
  // The listener is bound in the session's own family, so a request for the other one is refused
  // even if the host supports it.
  if (requested_ipv6 != ipv6) {
    command.Reply.SetCodeAndText(522, "Network protocol mismatch, use" + UseOwnFamily(session));
    return;
  }
  // EPSV ALL does not refuse EPSV itself.
  PassiveEndpoint endpoint = BindPassive(session);
  if (server.OnPASVReply)
    server.OnPASVReply(session, endpoint.address, endpoint.port, endpoint.ipv6);
  // The two empty fields are the protocol and address: under RFC 2428 the client connects to the
  // address it already uses for the control connection.
  command.Reply.SetCodeAndText(
      229, "Entering Extended Passive Mode (|||" + std::to_string(endpoint.port) + "|)");
}

}  // namespace qftp
