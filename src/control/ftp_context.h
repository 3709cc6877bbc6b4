// The FTP session: all per-connection state, owned by the session's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "control/context.h"
#include "control/ftp_security_options.h"
#include "control/telnet_line_reader.h"
#include "platform/data_connection.h"

namespace qftp {

class TFTPServer;
class TDataChannel;

// The session's prepared data channel. The transfer layer makes and frees
// channels; the deleter it supplies keeps this layer free of its details.
using TDataChannelPtr = std::unique_ptr<TDataChannel, void (*)(TDataChannel*)>;

enum class TFTPUserType : std::uint8_t { NoUser = 0, AnonymousUser = 1, NamedUser = 2 };

enum class TFTPTransferType : std::uint8_t { ftASCII = 0, ftImage = 1 };
enum class TFTPTransferMode : std::uint8_t { dmStream = 0, dmDeflate = 1 };
enum class TFTPFileStructure : std::uint8_t { fsFile = 0, fsRecord = 1, fsPage = 2 };

// Machine-listing facts, one bit each.
enum TFTPMlstFact : std::uint16_t {
  mlsFactType = 1,
  mlsFactModify = 2,
  mlsFactSize = 4,
  mlsFactPerm = 8,
  mlsFactUnique = 16,
  mlsFactUnixMode = 32,
  mlsFactUnixOwner = 64,
  mlsFactUnixGroup = 128,
  mlsFactCreate = 256,
  mlsFactWindowsLastAccess = 512,
  mlsFactWin32Ea = 1024,
};

class TFTPServerContextBase : public TContext {
 public:
  using TContext::TContext;

  TFTPUserType UserType = TFTPUserType::NoUser;
  bool LoggedIn = false;
  // Sizes and offsets are 64-bit: files beyond 2 GiB are ordinary.
  std::int64_t AllocatedSize = 0;
  // The working directory as the client sees it.
  std::string CurrentDirectory;
  std::string UserName;
  // Kept after a successful login (the post-upload program gets it), emptied
  // after a refused one. Never logged.
  std::string UserPassword;
  std::string RenameFrom;

  // Back to the state of a new connection (REIN).
  virtual void ReinitializeSession();
};

class TFTPServerContext : public TFTPServerContextBase {
 public:
  TFTPServerContext(std::unique_ptr<platform::Connection> connection, TFTPServer& server);
  ~TFTPServerContext() override;

  std::int64_t RestartPosition = 0;
  // The prepared data channel, if any (CreateDataChannel, CloseDataChannel).
  TDataChannelPtr DataChannel{nullptr, nullptr};
  // When a passive channel that no transfer has used by then is discarded,
  // its port with it (set by the passive commands, cleared with the channel;
  // none: never).
  std::optional<std::chrono::steady_clock::time_point> PassiveExpiry;
  std::string SecurityMechanism;
  bool CommandChannelCleared = false;
  TFTPTransferType TransferType = TFTPTransferType::ftASCII;
  TFTPTransferMode TransferMode = TFTPTransferMode::dmStream;
  std::int32_t DataPort = 0;
  std::uint32_t ProtectionBufferSize = 0;
  TFTPFileStructure FileStructure = TFTPFileStructure::fsFile;
  std::uint32_t FailedPasswordCount = 0;
  bool Passive = false;
  bool EpsvAllMode = false;
  bool DataPortRefused = false;
  bool PrivateDataChannel = false;
  bool ProtectionBufferSet = false;
  std::uint16_t MlstFacts = 0;
  bool SscnClientMethod = false;
  TFTPSecurityOptions SecurityOptions;
  std::uint32_t Umask = 0;
  bool MsDosListing = false;
  std::int32_t DeflateLevel = 0;
  std::int32_t DeflateWindowBits = 0;
  std::int32_t DeflateMemLevel = 0;
  std::int32_t DeflateStrategy = 0;

  TFTPServer& Server() const { return server_; }

  // The Telnet-aware reader of this session's command lines. It keeps a
  // partly received line between calls, so that checking for a command in
  // the middle of a transfer never loses or waits for bytes.
  TelnetLineReader LineReader;

  // Where this session's data connections come from; made on first use by
  // the server's DataConnectorFactory.
  platform::DataConnector& DataConnector();

  // Frees the data channel, if any (its deleter disconnects whatever it
  // holds), and forgets its expiry: the one way a channel goes.
  void DropDataChannel();

  void ReinitializeSession() override;

 private:
  TFTPServer& server_;
  std::unique_ptr<platform::DataConnector> data_connector_;
};

void ResetDeflateSettings(TFTPServerContext& session);

}  // namespace qftp
