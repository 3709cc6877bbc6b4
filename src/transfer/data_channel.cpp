#include "transfer/data_channel.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "control/ftp_server.h"

namespace qftp {

TDataChannel::TDataChannel(TFTPServerContext& session, bool passive)
    : Session(session),
      Server(session.Server()),
      Passive(passive),
      RequirePeerMatch(session.Security.SecurityOptions.RequirePASVFromSameIP) {}

TDataChannel::~TDataChannel() {
  Disconnect();
}

void TDataChannel::SetDataPeer(const std::string& address, std::uint16_t port, bool ipv6) {
  peer_address_ = address;
  peer_port_ = port;
  peer_ipv6_ = ipv6;
}

void TDataChannel::BeginListening() {
  // An active channel never listens: a session is active or passive, never
  // both.
  assert(Passive);
  if (Server.OnDataPortBeforeBind) Server.OnDataPortBeforeBind(Session);
  platform::PassivePorts ports;
  ports.port = peer_port_;
  ports.range_min = Server.PASVBoundPortMin();
  ports.range_max = Server.PASVBoundPortMax();
  listener_ = Session.DataConnector().Listen(peer_address_, ports);
  if (Server.OnDataPortAfterBind) Server.OnDataPortAfterBind(Session);
}

std::string TDataChannel::BoundAddress() const {
  return listener_ ? listener_->LocalAddress() : peer_address_;
}

std::uint16_t TDataChannel::BoundPort() const {
  return listener_ ? listener_->LocalPort() : peer_port_;
}

TDataChannel::OpenResult TDataChannel::OpenDataConnection(const TAnswerControl& answer_control) {
  if (!Passive) {
    data_ =
        Session.DataConnector().Connect(peer_address_, peer_port_, platform::kDataConnectTimeout);
    if (!NegotiateTls || ProtectDataConnection(Server.TLSHandshakeTimeout))
      return OpenResult::kOpen;
    RefuseTls();
    return OpenResult::kRefusedTls;
  }
  if (!listener_) BeginListening();
  // One bound for the whole wait, however often commands, strangers or
  // failed handshakes interrupt it.
  const auto until = std::chrono::steady_clock::now() + platform::kDataAcceptTimeout;
  const auto left = [&] {
    return std::max(
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
        std::chrono::milliseconds::zero());
  };
  bool strangers_seen = false;
  bool tls_refused = false;
  for (;;) {
    platform::AcceptResult accepted;
    try {
      accepted = listener_->Accept(left());
    } catch (const platform::AcceptTimedOut&) {
      if (!strangers_seen && !tls_refused) throw;
      listener_.reset();
      if (tls_refused) return OpenResult::kRefusedTls;
      Session.DataPort.DataPortRefused = true;
      return OpenResult::kRefusedPeer;
    }
    if (accepted.status != platform::AcceptStatus::kAccepted) {
      if (!answer_control() || Stopped) {
        listener_.reset();
        return OpenResult::kStopped;
      }
      continue;
    }
    if (RequirePeerMatch &&
        accepted.connection->PeerAddress() != Session.Connection().PeerAddress()) {
      // Another host racing the client to the port must not cost the
      // client its transfer: close at once and wait on.
      const std::string stranger = accepted.connection->PeerAddress();
      accepted.connection->Close();
      strangers_seen = true;
      if (Server.OnDataPortStrangerRefused) Server.OnDataPortStrangerRefused(Session, stranger);
      continue;
    }
    data_ = std::move(accepted.connection);
    if (!NegotiateTls || ProtectDataConnection(std::min(Server.TLSHandshakeTimeout, left()))) break;
    // A connection from the client's own address that cannot prove it is
    // the client (no handshake, no resumption of its session) is a stranger
    // too: the client's own connection may still come.
    if (RefuseTls()) {
      listener_.reset();
      return OpenResult::kRefusedTls;
    }
    tls_refused = true;
  }
  listener_.reset();
  return OpenResult::kOpen;
}

bool TDataChannel::RefuseTls() {
  // A handshake the server's stop ended refused nobody.
  const bool stopping = Session.Connection().ServerStopping();
  if (!stopping && Server.OnDataPortTlsRefused) Server.OnDataPortTlsRefused(Session, TlsRefusal);
  return stopping;
}

bool TDataChannel::ProtectDataConnection(std::chrono::milliseconds handshake_timeout) {
  TlsNotResumed = false;
  if (!Server.TLSCapable()) {
    TlsRefusal = "the server has no TLS certificate for the data connection";
  } else {
    const platform::TlsStatus status =
        data_->StartTls(Server.TLSContext, Session.Connection().TlsSessionBinding(),
                        Session.TlsOwner(), handshake_timeout);
    if (!status.ok()) {
      TlsRefusal = "the TLS handshake on the data connection failed: " + status.error;
    } else if (Server.TLSRequireSessionReuse && !data_->Resumed()) {
      // Only the client of this session can resume one of its sessions:
      // anyone else who reached the port first must not get or give the
      // data.
      TlsRefusal =
          "the data connection did not resume the control connection's TLS session "
          "(TLSRequireSessionReuse is on)";
      TlsNotResumed = true;
    } else {
      return true;
    }
  }
  data_->Close();
  data_.reset();
  return false;
}

bool TDataChannel::Listening() const {
  return !Passive || listener_ != nullptr;
}

void TDataChannel::Disconnect() {
  if (data_) data_->Close();
  if (listener_) listener_->Close();
}

TDataChannel& CreateDataChannel(TFTPServerContext& session, bool passive) {
  CloseDataChannel(session);
  // One channel at a time: a session is never active and passive at once.
  assert(!session.DataPort.DataChannel);
  auto channel = std::make_unique<TDataChannel>(session, passive);
  TDataChannel& made = *channel;
  session.DataPort.DataChannel = std::move(channel);
  return made;
}

bool DataChannelReady(TFTPServerContext& session) {
  TDataChannel* channel = DataChannelOf(session);
  if (channel == nullptr) return false;
  if (channel->Listening()) return true;
  try {
    channel->BeginListening();
    return true;
  } catch (const platform::DataConnectionError&) {
    return false;
  }
}

TDataChannel* DataChannelOf(TFTPServerContext& session) {
  // Every channel a session holds was made by CreateDataChannel.
  return static_cast<TDataChannel*>(session.DataPort.DataChannel.get());
}

void CloseDataChannel(TFTPServerContext& session) {
  TDataChannel* channel = DataChannelOf(session);
  if (channel == nullptr) return;
  if (!channel->Stopped) {
    channel->Stopped = true;
    channel->Disconnect();
  }
  session.DropDataChannel();
}

}  // namespace qftp
