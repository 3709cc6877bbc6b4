#include "transfer/data_channel.h"

#include "control/ftp_server.h"

namespace qftp {

namespace {

void DeleteDataChannel(TDataChannel* channel) {
  delete channel;
}

}  // namespace

TDataChannel::TDataChannel(TFTPServerContext& session, bool passive)
    : Session(session),
      Server(session.Server()),
      Passive(passive),
      RequirePeerMatch(session.SecurityOptions.RequirePASVFromSameIP) {}

TDataChannel::~TDataChannel() {
  Disconnect();
}

void TDataChannel::SetDataPeer(const std::string& address, std::uint16_t port, bool ipv6) {
  peer_address_ = address;
  peer_port_ = port;
  peer_ipv6_ = ipv6;
}

void TDataChannel::BeginListening() {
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

TDataChannel::OpenResult TDataChannel::OpenDataConnection(bool /*client_handshake*/) {
  try {
    if (Passive) {
      if (!listener_) BeginListening();
      data_ = listener_->Accept(platform::kDataAcceptTimeout);
      listener_.reset();
      if (RequirePeerMatch && data_->PeerAddress() != Session.Connection().PeerAddress()) {
        Session.DataPortRefused = true;
        ErrorReply.SetCodeAndText(504, kSameAddressOnly);
        data_->Close();
        data_.reset();
        return OpenResult::kRefusedPeer;
      }
    } else {
      data_ =
          Session.DataConnector().Connect(peer_address_, peer_port_, platform::kDataConnectTimeout);
    }
  } catch (...) {
    Session.WriteReply(ErrorReply);
    throw;
  }
  return OpenResult::kOpen;
}

void TDataChannel::Disconnect() {
  if (data_) data_->Close();
  if (listener_) listener_->Close();
}

TDataChannel& CreateDataChannel(TFTPServerContext& session, bool passive) {
  CloseDataChannel(session);
  session.DataChannel = TDataChannelPtr(new TDataChannel(session, passive), DeleteDataChannel);
  return *session.DataChannel;
}

void CloseDataChannel(TFTPServerContext& session) {
  if (!session.DataChannel) return;
  if (!session.DataChannel->Stopped) {
    session.DataChannel->Stopped = true;
    session.DataChannel->Disconnect();
  }
  session.DataChannel.reset();
}

}  // namespace qftp
