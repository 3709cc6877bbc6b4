/*
 * Sets up one session's state from the server's settings and takes it back to its start on
 * request. Each group of state resets its own fields; the session-wide reset runs those resets,
 * then publishes the changed login to the TLS layer. Data connections come from a connector that
 * is made on first use and freed before the control connection.
 */
#include "control/ftp_context.h"

#include "control/ftp_server.h"

namespace qftp {

// FailedPasswordCount is left alone, so starting the login over does not win fresh attempts.
void TFTPServerContext::TLoginState::Reset() {
  UserType = TFTPUserType::NoUser;
  LoggedIn = false;
  UserName.clear();
  UserPassword.clear();
}

void TFTPServerContext::TPathState::Reset() {
  // assign(1, ...) rather than = "/": GCC 12 gives a false -Wrestrict here.
  CurrentDirectory.assign(1, '/');
  RenameFrom.clear();
}

void TFTPServerContext::TTransferParameters::Reset() {
  RestartPosition = 0;
  AllocatedSize = 0;
}

void TFTPServerContext::TDataPortState::Reset() {
  EpsvAllMode = false;
}

void TFTPServerContext::TSecurityState::Reset() {
  ProtectionBufferSet = false;
  ProtectionBufferSize = 0;
  PrivateDataChannel = false;
}

std::string TFTPServerContext::TlsOwner() const {
  if (!Login.LoggedIn) return "";
  // A line break can be in neither an address nor a user name.
  return Connection().PeerAddress() + "\n" + Login.UserName;
}

void TFTPServerContext::PublishTlsOwner() {
  Connection().SetTlsOwner(TlsOwner());
}

TFTPServerContext::TFTPServerContext(std::unique_ptr<platform::Connection> connection,
                                     TFTPServer& server)
    : TContext(std::move(connection)), server_(server) {
  // A zero or negative timeout leaves the deadline unset, which means no bound.
  if (server.LoginTimeout.count() > 0) {
    LoginDeadline = std::chrono::steady_clock::now() + server.LoginTimeout;
  }
  Security.SecurityOptions = server.FTPSecurityOptions;
  Listing.MsDosListing = server.DirFormat == TFTPDirFormat::ftpdfDOS ||
                         server.DirFormat == TFTPDirFormat::ftpdfOSDependent;
  // Adds the facts the server enables to the default set; entries with Offer 0 are skipped here.
  for (const TMlstFactInfo& fact : kMlstFactTable) {
    if (fact.Offer != 0 && (server.MLSDFacts & fact.Offer) != 0) Listing.MlstFacts |= fact.Bit;
  }
}

TFTPServerContext::~TFTPServerContext() {
  // The channel's connections were made by the connector and watch the
  // control connection: both go before it.
  DropDataChannel();
  data_connector_.reset();
}

platform::DataConnector& TFTPServerContext::DataConnector() {
  // A later change of the factory does not reach a session that already has its connector.
  if (!data_connector_) data_connector_ = server_.DataConnectorFactory(Connection());
  return *data_connector_;
}

void TFTPServerContext::DropDataChannel() {
  DataPort.PassiveExpiry.reset();
  DataPort.DataChannel.reset();
}

void TFTPServerContext::ReinitializeSession() {
  Login.Reset();
  Paths.Reset();
  Transfer.Reset();
  DataPort.Reset();
  Security.Reset();
  // Must follow Login.Reset, so that the owner published is the empty one and not the former user.
  PublishTlsOwner();
}

}  // namespace qftp
