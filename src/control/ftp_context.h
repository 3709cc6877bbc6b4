// The FTP session: all per-connection state, owned by the session's thread
// and grouped by what it is about.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "control/context.h"
#include "control/ftp_security_options.h"
#include "control/telnet_line_reader.h"
#include "listing/mlst_facts.h"
#include "platform/net/data_connection.h"

namespace qftp {

class TFTPServer;

enum class TFTPUserType : std::uint8_t { NoUser = 0, AnonymousUser = 1, NamedUser = 2 };

// What the session holds of its prepared data channel. The transfer layer
// makes the one kind there is (TDataChannel); freeing it disconnects
// whatever it holds.
class TSessionDataChannel {
 public:
  virtual ~TSessionDataChannel() = default;
};

class TFTPServerContext : public TContext {
 public:
  // Starts from the server's settings (`server` must be active).
  TFTPServerContext(std::unique_ptr<platform::Connection> connection, TFTPServer& server);
  ~TFTPServerContext() override;

  // Who the client is.
  struct TLoginState {
    TFTPUserType UserType = TFTPUserType::NoUser;
    bool LoggedIn = false;
    std::string UserName;
    // Kept after a successful login (the post-upload program gets it),
    // emptied after a refused one. Never logged.
    std::string UserPassword;
    // Refused passwords on this connection, against the server's limit.
    std::uint32_t FailedPasswordCount = 0;
    // Everything but FailedPasswordCount.
    void Reset();
  } Login;
  // When this session is closed unless it has logged in: the server's
  // LoginTimeout after the connection was accepted (set on the accepting
  // thread, so a slow session start does not stretch it). Cleared for good
  // at the first login, so REIN and USER do not bring it back; none without
  // a bound.
  std::optional<std::chrono::steady_clock::time_point> LoginDeadline;

  // Where the client is, as it sees it.
  struct TPathState {
    std::string CurrentDirectory{"/"};
    // RNFR's path, until RNTO.
    std::string RenameFrom;
    void Reset();
  } Paths;

  // How the next transfers run.
  struct TTransferParameters {
    // Sizes and offsets are 64-bit: files beyond 2 GiB are ordinary.
    std::int64_t RestartPosition = 0;
    std::int64_t AllocatedSize = 0;
    std::int32_t DeflateLevel = kDefaultDeflateLevel;
    std::uint32_t Umask = 22;
    static constexpr std::int32_t kDefaultDeflateLevel = 7;
    // RestartPosition and AllocatedSize.
    void Reset();
  } Transfer;

  // How the next data connection is made.
  struct TDataPortState {
    // The prepared data channel, if any (CreateDataChannel,
    // CloseDataChannel). Only one at a time, active or passive: preparing a
    // new one frees the old.
    std::unique_ptr<TSessionDataChannel> DataChannel;
    // When a passive channel that no transfer has used by then is
    // discarded, its port with it (set by the passive commands, cleared
    // with the channel; none: never).
    std::optional<std::chrono::steady_clock::time_point> PassiveExpiry;
    // EPSV ALL: only EPSV may prepare a channel from now on.
    bool EpsvAllMode = false;
    // The last passive wait saw strangers only; transfers answer 425 until
    // a new channel is prepared.
    bool DataPortRefused = false;
    // EpsvAllMode.
    void Reset();
  } DataPort;

  struct TSecurityState {
    // The server's, copied at connect.
    TFTPSecurityOptions SecurityOptions;
    // "TLS" once AUTH has protected the control connection.
    std::string SecurityMechanism;
    // CCC has returned the control connection to clear text.
    bool CommandChannelCleared = false;
    // PBSZ accepted, and its value (always 0 under TLS).
    bool ProtectionBufferSet = false;
    std::uint32_t ProtectionBufferSize = 0;
    // PROT P: data connections are to be protected.
    bool PrivateDataChannel = false;
    // The protection choices; the mechanism stays, as does the TLS
    // session it stands for.
    void Reset();
  } Security;

  struct TListingState {
    // The facts of fact lines (OPTS MLST).
    TMlstFacts MlstFacts = kDefaultMlstFacts;
    // DOS-style long lines instead of Unix ones (SITE DIRSTYLE).
    bool MsDosListing = false;
  } Listing;

  // The Telnet-aware reader of this session's command lines. It keeps a
  // partly received line between calls, so that checking for a command in
  // the middle of a transfer never loses or waits for bytes.
  TelnetLineReader LineReader;

  TFTPServer& Server() const { return server_; }

  // Where this session's data connections come from; made on first use by
  // the server's DataConnectorFactory.
  platform::DataConnector& DataConnector();

  // Frees the data channel, if any (which disconnects whatever it holds),
  // and forgets its expiry: the one way a channel goes.
  void DropDataChannel();

  // REIN: back to a new connection's login, paths, transfer parameters and
  // data protection (PBSZ, PROT). It keeps the failed-password count, the
  // prepared data channel (a transfer under way finishes), the MODE Z level,
  // the umask, the TLS mechanism and the listing choices.
  void ReinitializeSession();

  // Who the client is for TLS session resumption: its address and the user
  // it is logged in as; "" when not logged in. A data connection may resume
  // the TLS session of any open control connection with the same owner
  // (clients that keep several control connections share one session
  // cache).
  std::string TlsOwner() const;
  // Tells the control connection's TLS session its TlsOwner() now: after
  // every change of the login.
  void PublishTlsOwner();

 private:
  TFTPServer& server_;
  std::unique_ptr<platform::DataConnector> data_connector_;
};

}  // namespace qftp
