#include "control/ftp_context.h"

#include "control/ftp_server.h"

namespace qftp {

void TFTPServerContextBase::ReinitializeSession() {
  UserType = TFTPUserType::NoUser;
  LoggedIn = false;
  AllocatedSize = 0;
  // assign(1, ...) rather than = "/": GCC 12 gives a false -Wrestrict here.
  CurrentDirectory.assign(1, '/');
  UserName.clear();
  UserPassword.clear();
  RenameFrom.clear();
}

TFTPServerContext::TFTPServerContext(std::unique_ptr<platform::Connection> connection,
                                     TFTPServer& server)
    : TFTPServerContextBase(std::move(connection)), server_(server) {
  MlstFacts = mlsFactType | mlsFactModify | mlsFactSize;
  Umask = 22;
  ResetDeflateSettings(*this);
  ReinitializeSession();
}

TFTPServerContext::~TFTPServerContext() {
  // The channel's connections were made by the connector and watch the
  // control connection: both go before it.
  DropDataChannel();
  data_connector_.reset();
}

platform::DataConnector& TFTPServerContext::DataConnector() {
  if (!data_connector_) data_connector_ = server_.DataConnectorFactory(Connection());
  return *data_connector_;
}

void TFTPServerContext::DropDataChannel() {
  PassiveExpiry.reset();
  DataChannel.reset();
}

void TFTPServerContext::ReinitializeSession() {
  TFTPServerContextBase::ReinitializeSession();
  TransferType = TFTPTransferType::ftASCII;
  DataPort = 0;
  FileStructure = TFTPFileStructure::fsFile;
  Passive = false;
  EpsvAllMode = false;
  PrivateDataChannel = false;
  ProtectionBufferSet = false;
  ProtectionBufferSize = 0;
}

void ResetDeflateSettings(TFTPServerContext& session) {
  session.DeflateLevel = 7;
  session.DeflateWindowBits = 15;
  session.DeflateMemLevel = 8;
  session.DeflateStrategy = 0;
}

}  // namespace qftp
