// The prepared data connection of a session: made by a data-port command
// (PORT, EPRT, PASV, EPSV, SPSV), opened and consumed by one transfer or
// listing, then discarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "control/ftp_context.h"
#include "control/reply.h"
#include "control/stream.h"
#include "listing/listing_lines.h"
#include "platform/net/data_connection.h"

namespace qftp {

class TFTPServer;

// Reply texts of the data channel that several commands send.
inline constexpr const char* kCantOpenDataConnection = "Can't open data connection.";
inline constexpr const char* kMustResumeTlsSession =
    "Data connection must resume the TLS session of the control connection.";
inline constexpr const char* kSameAddressOnly =
    "Data port can only be used by the same IP address used by the control connection.";

// What a transfer moves: a stream, or listing lines.
using TTransferData = std::variant<std::monostate, std::unique_ptr<TStream>, TListingLines>;

enum class TDataDirection : std::uint8_t { ToClient = 0, FromClient = 1 };

// Owned by the session's DataChannel field; made, used and freed on the
// session's thread only.
class TDataChannel final : public TSessionDataChannel {
 public:
  TDataChannel(TFTPServerContext& session, bool passive);
  ~TDataChannel() override;
  TDataChannel(const TDataChannel&) = delete;
  TDataChannel& operator=(const TDataChannel&) = delete;

  TFTPServerContext& Session;
  TFTPServer& Server;
  const bool Passive;
  // Copy of the session's RequirePASVFromSameIP, taken at creation.
  bool RequirePeerMatch = true;
  // The data connection is TLS-protected once open: the session's
  // PrivateDataChannel (PROT P) as the transfer starts (StartTransfer sets
  // it), since PROT may come after PASV or PORT.
  bool NegotiateTls = false;
  TDataDirection Direction = TDataDirection::ToClient;
  // What the transfer sends or fills: a stream, or listing lines.
  TTransferData Data;
  TReplyRFC OkReply;
  TReplyRFC ErrorReply;
  TReplyRFC FinalReply;
  // Set once by ABOR or by the channel's replacement; never cleared.
  bool Stopped = false;

  // Active: where to connect. Passive: the local address and port to bind.
  void SetDataPeer(const std::string& address, std::uint16_t port, bool ipv6);

  // Passive: binds and listens now (the bind rule of the server's port
  // settings). Throws platform::DataConnectionError with the bind error's
  // text; the channel then stays prepared but unbound, and opening it later
  // tries the bind again.
  void BeginListening();
  // Active, or passive and bound.
  bool Listening() const;
  // The bound listener's address and port (passive, after BeginListening).
  std::string BoundAddress() const;
  std::uint16_t BoundPort() const;

  enum class OpenResult { kOpen, kRefusedPeer, kRefusedTls, kStopped };
  // Answers what waits on the control connection; false ends the wait for a
  // passive connection.
  using TAnswerControl = std::function<bool()>;
  // Accepts the client's connection (passive) or connects to it (active).
  // With RequirePeerMatch, a passive connection from another address than
  // the control connection's peer is closed at once (OnDataPortStrangerRefused
  // is raised) and the wait goes on within the same bound; when the bound
  // passes having seen such strangers only, the result is kRefusedPeer and
  // DataPortRefused is set (with no connection at all, the timeout fails as
  // below). While a passive connection is awaited, `answer_control` is
  // called whenever the control connection has input; when the channel was
  // stopped by then (ABOR) or it returns false, the wait ends with kStopped
  // and the listener is closed.
  // With NegotiateTls the open connection then runs the server's side of
  // the TLS handshake (bounded by the server's TLSHandshakeTimeout and, when
  // passive, by what is left of the wait; ended by the server's stop). A
  // handshake that fails, or (with TLSRequireSessionReuse) that resumes no
  // session of this client's control connections, closes the data
  // connection, and OnDataPortTlsRefused is raised with TlsRefusal, which
  // says why. Active, that ends the open with kRefusedTls. Passive, the
  // connection counts as a stranger's and the wait goes on within the same
  // bound; when the bound passes having seen such connections, the result
  // is kRefusedTls (it wins over strangers of other addresses).
  // No reply is touched here: the transfer chooses its final reply from the
  // result. When accepting or connecting fails, the failure propagates
  // (platform::DataConnectionError).
  OpenResult OpenDataConnection(const TAnswerControl& answer_control);

  // Why the last open ended with kRefusedTls, and whether that was a
  // handshake that resumed no session of the client (rather than a failed
  // one).
  std::string TlsRefusal;
  bool TlsNotResumed = false;

  // The open data connection (after kOpen), or null.
  platform::DataConnection* Connection() const { return data_.get(); }

  // Disconnects whatever is open or listening; the channel stays.
  void Disconnect();

 private:
  std::string peer_address_;
  std::uint16_t peer_port_ = 0;
  bool peer_ipv6_ = false;
  std::unique_ptr<platform::PassiveListener> listener_;
  std::unique_ptr<platform::DataConnection> data_;

  // Protects the open data connection; false (and data_ closed) when it
  // cannot be, with TlsRefusal set.
  bool ProtectDataConnection(std::chrono::milliseconds handshake_timeout);
  // Raises OnDataPortTlsRefused for a refused protection, unless the
  // server's stop ended it; true when the server is stopping.
  bool RefuseTls();
};

// The session's prepared channel, or null.
TDataChannel* DataChannelOf(TFTPServerContext& session);
// Closes the session's channel (if any), then makes a new one.
TDataChannel& CreateDataChannel(TFTPServerContext& session, bool passive);
// Stops (when not stopped yet) and frees the session's channel, if any.
void CloseDataChannel(TFTPServerContext& session);
// Whether the session has a data channel a transfer can open: a passive one
// whose bind failed when it was prepared tries once more here, so that the
// client hears 425 before anything is created for a transfer that cannot
// happen.
bool DataChannelReady(TFTPServerContext& session);

}  // namespace qftp
