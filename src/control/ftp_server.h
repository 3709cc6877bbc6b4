// The FTP engine: a command server whose table holds the FTP commands, which
// keeps one TFTPServerContext per control connection, reads lines with the
// Telnet-aware reader and hands every storage decision to its owner through
// events. It never touches the disk itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/cmd_tcp_server.h"
#include "control/ftp_context.h"
#include "control/ftp_security_options.h"
#include "control/stream.h"
#include "platform/net/data_connection.h"
#include "text/path_processing.h"

namespace qftp {

class TFTPListOutput;
class TFTPFileSystem;

enum class TFTPDirFormat { ftpdfDOS, ftpdfUnix, ftpdfEPLF, ftpdfCustom, ftpdfOSDependent };

enum class TUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

class TFTPServer;

// Fills a server's command collections (CommandHandlers, TransferCommands,
// SITECommands, OptsCommands) at its first activation. The FTP vocabulary
// lives above the engine core: see commands/command_table.h.
using TCommandRegistration = std::function<void(TFTPServer&)>;

class TFTPServer : public TCmdTCPServer {
 public:
  // `register_commands` may be empty: a server without commands answers
  // every line as unknown (derived test servers fill their own table).
  explicit TFTPServer(TCommandRegistration register_commands);
  ~TFTPServer() override;

  // Settings: written before activation, read-only while active.
  TCommandHandlers TransferCommands{ExceptionReply, ReplyTexts};
  TCommandHandlers SITECommands{ExceptionReply, ReplyTexts};
  TCommandHandlers OptsCommands{ExceptionReply, ReplyTexts};
  TReplyFTP ReplyUnknownSITCommand{&ReplyTexts};
  bool AllowAnonymousLogin = true;
  std::vector<std::string> AnonymousAccounts{"anonymous", "ftp", "guest"};
  bool AnonymousPassStrictCheck = true;
  std::uint16_t DefaultDataPort = 20;
  std::string SystemType;
  std::uint16_t MLSDFacts = 0;
  TFTPDirFormat DirFormat = TFTPDirFormat::ftpdfUnix;
  TFTPPathProcessing PathProcessing = TFTPPathProcessing::ftpOSDependent;
  TFTPSecurityOptions FTPSecurityOptions;
  // Passive port range; 0 at either end: no range (every listener binds
  // DefaultDataPort). The setters refuse a negative value
  // (EFTPCannotBeNegative) and a minimum not below the maximum
  // (EFTPBoundPortMinLess, EFTPBoundPortMaxGreater).
  void SetPASVBoundPortMin(int value);
  void SetPASVBoundPortMax(int value);
  std::uint16_t PASVBoundPortMin() const { return pasv_bound_port_min_; }
  std::uint16_t PASVBoundPortMax() const { return pasv_bound_port_max_; }
  // A session that sends no command line for this long is answered 421
  // "Timeout (N seconds): closing control connection." and closed; 0: no
  // bound. Only the wait for the next command counts, from the moment the
  // previous one (its transfer included) has been answered; bytes of an
  // unfinished line do not restart it.
  std::chrono::seconds IdleTimeout{0};
  // A session not logged in this long after its connection was accepted is
  // answered 421 "No login within N seconds: closing control connection."
  // and closed; 0: no bound. Commands do not put it off; once the session
  // has logged in it no longer applies, not even after USER or REIN. Bounds
  // the same wait as IdleTimeout: whichever passes first closes the session.
  std::chrono::seconds LoginTimeout{0};
  // A passive channel that no transfer has used this long after PASV, EPSV
  // or SPSV is discarded and its port released; the next transfer command
  // then answers 425. 0: no bound.
  std::chrono::seconds PassiveIdleTimeout{60};
  // Makes each session's data connections (on first use, on the session's
  // thread); the host's by default, a fake in tests.
  platform::DataConnectorFactory DataConnectorFactory;
  std::string EndOfHelpLine;
  std::string CustomSystID;
  // Not owned; none in this program (every storage operation goes to the events).
  TFTPFileSystem* FTPFileSystem = nullptr;
  bool HasFileSystem() const { return FTPFileSystem != nullptr; }
  // Whether a compressor for MODE Z is attached; none in this program.
  bool HasCompressor = false;
  // Whether a user-account manager is attached; none in this program.
  bool HasUserAccounts = false;

  // The server's certificate and key: the TLS-capable connection handling.
  // None: the security commands answer as a server without TLS does.
  std::shared_ptr<const platform::TlsServerContext> TLSContext;
  bool TLSCapable() const { return TLSContext != nullptr; }
  // How long AUTH (and, with implicit TLS, the connection's start) waits for
  // the client's side of the handshake.
  std::chrono::milliseconds TLSHandshakeTimeout{30'000};
  // A protected data connection must resume the control connection's TLS
  // session, which proves it comes from that control connection's client;
  // false for clients that cannot resume.
  bool TLSRequireSessionReuse = true;

  // Switching to implicit TLS moves a DefaultDataPort of 20 to 989 and back.
  // With implicit TLS every connection starts with the handshake; one that
  // fails is closed without a greeting, and one that succeeds is a session
  // after AUTH TLS (PBSZ and PROT still choose the data protection).
  // Any value but utNoTLSSupport needs TLSContext (EngineError otherwise).
  void SetUseTLS(TUseTLS value);
  TUseTLS UseTLS() const { return use_tls_; }

  // Events, raised on the session's thread; concurrently across sessions.
  std::function<void(TFTPServerContext& ASender, const std::string& AUsername,
                     const std::string& APassword, bool& AAuthenticated)>
      OnUserLogin;
  std::function<void(TFTPServerContext& ASender, std::string& VDirectory)> OnChangeDirectory;
  std::function<void(TFTPServerContext& ASender, std::string& VDirectory)> OnMakeDirectory;
  std::function<void(TFTPServerContext& ASender, std::string& VDirectory)> OnRemoveDirectory;
  std::function<void(TFTPServerContext& ASender, const std::string& APathName)> OnDeleteFile;
  std::function<void(TFTPServerContext& ASender, const std::string& AFilename,
                     std::int64_t& VFileSize)>
      OnGetFileSize;
  // MDTM: VUnixSeconds comes empty; the owner stores the file's last-write
  // time in whole seconds since 1970-01-01 00:00 UTC, or leaves it empty
  // when the path names no file.
  std::function<void(TFTPServerContext& ASender, const std::string& AFilename,
                     std::optional<std::int64_t>& VUnixSeconds)>
      OnGetFileDate;
  std::function<void(TFTPServerContext& ASender, const std::string& AFileName,
                     std::unique_ptr<TStream>& VStream)>
      OnRetrieveFile;
  std::function<void(TFTPServerContext& ASender, const std::string& AFileName, bool AAppend,
                     std::unique_ptr<TStream>& VStream)>
      OnStoreFile;
  std::function<void(TFTPServerContext& ASender, const std::string& APath,
                     TFTPListOutput& ADirectoryListing, const std::string& ACmd,
                     const std::string& ASwitches)>
      OnListDirectory;
  // A listing command (LIST, NLST, MLSD, MLST, STAT with a path) starts, and
  // later ends, once for each start: its transfer is over and its lines are
  // freed. Lets the owner know when listings' memory is in use.
  std::function<void()> OnListingStarted;
  std::function<void()> OnListingEnded;
  std::function<void(TFTPServerContext& AContext, const std::exception& AException)> OnException;
  // A connection to the session's passive port from another address than
  // the client's was closed (`AAddress`, its peer address); the session
  // goes on waiting for its client.
  std::function<void(TFTPServerContext& ASender, const std::string& AAddress)>
      OnDataPortStrangerRefused;
  // A protected data connection (PROT P) was closed before any data moved:
  // its TLS handshake failed, or (with TLSRequireSessionReuse) it did not
  // resume the control connection's TLS session, so it may come from
  // anyone. `AReason` says which; the transfer ends with 425.
  std::function<void(TFTPServerContext& ASender, const std::string& AReason)> OnDataPortTlsRefused;
  // The control connection has become protected: after AUTH's handshake, or
  // the implicit one at the connection's start (before the greeting).
  std::function<void(TFTPServerContext& ASender)> OnTLSEstablished;

  // Events this program leaves unassigned; commands that depend on them
  // answer as not implemented or use their built-in behaviour.
  std::function<void(TFTPServerContext&, TReplyFTP&)> OnGreeting;
  std::function<void(TFTPServerContext&, TReplyFTP&)> OnLoginSuccessBanner;
  std::function<void(TFTPServerContext&, TReplyFTP&)> OnLoginFailureBanner;
  std::function<void(TFTPServerContext&, TReplyFTP&)> OnQuitBanner;
  std::function<void(TFTPServerContext&)> OnAfterUserLogin;
  std::function<void(TFTPServerContext&, const std::string&, const std::string&)> OnRenameFile;
  std::function<void(TFTPServerContext&, std::vector<std::string>&)> OnStat;
  std::function<void(TFTPServerContext&, const std::string&, TFTPListOutput&, std::string&)>
      OnCustomListDirectory;
  std::function<void(TFTPServerContext&, std::string&)> OnCustomPathProcess;
  std::function<void(TFTPServerContext&, const std::string&, const std::vector<std::string>&)>
      OnCombineFiles;
  std::function<void(TFTPServerContext&, const std::string&, std::unique_ptr<TStream>&)> OnCRCFile;
  std::function<void(TFTPServerContext&, const std::string&, double&)> OnSetCreationTime;
  std::function<void(TFTPServerContext&, const std::string&, double&)> OnSetModifiedTime;
  std::function<void(TFTPServerContext&, const std::string&, bool&)> OnFileExistCheck;
  std::function<void(TFTPServerContext&, const std::string&, std::uint32_t&, bool&)> OnSetATTRIB;
  std::function<void(TFTPServerContext&, std::uint32_t, bool&)> OnSiteUMASK;
  std::function<void(TFTPServerContext&, std::uint32_t, const std::string&, bool&)> OnSiteCHMOD;
  std::function<void(TFTPServerContext&, const std::string&, const std::string&, bool&)>
      OnSiteCHOWN;
  std::function<void(TFTPServerContext&, const std::string&, const std::string&, bool&)>
      OnSiteCHGRP;
  std::function<void(TFTPServerContext&, const std::string&, double, double, double, bool&)>
      OnSiteUTIME;
  std::function<void(TFTPServerContext&, const std::string&)> OnClientID;
  std::function<void(TFTPServerContext&, const std::string&)> OnMLST;
  std::function<void(TFTPServerContext& ASender, std::string& VIP, std::uint16_t& VPort,
                     bool AIPv6)>
      OnPASVBeforeBind;
  std::function<void(TFTPServerContext& ASender, std::string& VIP, std::uint16_t& VPort,
                     bool AIPv6)>
      OnPASVReply;
  std::function<void(TFTPServerContext& ASender)> OnDataPortBeforeBind;
  std::function<void(TFTPServerContext& ASender)> OnDataPortAfterBind;

  // Helpers shared by the command routines.

  // Runs the server's side of the TLS handshake on the session's control
  // connection (bounded by TLSHandshakeTimeout, ended by stop); once it
  // succeeds the session is in the state a security exchange starts from
  // and OnTLSEstablished is raised. Both AUTH and an implicit-TLS connect
  // come through here.
  platform::TlsStatus SecureControlConnection(TFTPServerContext& session) const;

  // False (and the reply 530 "Not logged in.", or kTlsRequiredText where
  // RefuseBeforeTls refuses) when the session is not logged in.
  static bool RequireLogin(TCommand& command);
  // Where TLS is required and AUTH has not yet protected the control
  // connection: true, with the reply 530 kTlsRequiredText. The connection
  // stays open so that the client can still send AUTH TLS.
  static bool RefuseBeforeTls(TCommand& command);
  // Names TLS, so that a client in clear shows its user why it was refused.
  static constexpr char kTlsRequiredText[] =
      "This server requires TLS: send AUTH TLS before logging in.";
  // 421 and close after the reply.
  void RefuseAndClose(TCommand& command) const;
  static void UseIndentedFormat(TReply& reply);
  // The unknown-command answer for `line`, written at once with `reply` (a
  // fresh copy of ReplyUnknownCommand when null).
  void ReplyUnknownLine(TContext& session, const std::string& line,
                        TReplyFTP* reply = nullptr) const;
  // What a command does with the name it is given: names on the wire are
  // UTF-8, and one that is not is refused before anything touches the disk,
  // 553 (name not allowed) when it would make something, 550 otherwise.
  enum class NameUse { kExisting, kNew };
  // The processed path of `text` relative to the session's directory.
  // Throws EngineRefusal when `text` is not valid UTF-8.
  std::string ResolvePath(TFTPServerContext& session, std::string_view text,
                          NameUse use = NameUse::kExisting) const;
  std::string ParentTokenFor(TFTPServerContext& session) const;
  std::string StripTrailingSeparatorOf(std::string_view text) const;

  static TFTPServerContext& SessionOf(TCommand& command);

  enum class ControlLine { kNone, kLine, kClosed };
  // Feeds the session's line reader only the bytes already received, at
  // most kPollBudget of them, and answers what the reader answers (Telnet
  // refusals, an over-long line); never waits. kLine leaves the command line
  // in `line`; kClosed means the control connection has ended; kNone may
  // leave received bytes for the next call.
  ControlLine PollCommandLine(TFTPServerContext& session, std::string& line) const;
  static constexpr std::size_t kPollBudget = 64 * 1024;

 protected:
  std::unique_ptr<TContext> CreateContext(
      std::unique_ptr<platform::Connection> connection) override;
  void DoConnect(TContext& context) override;
  std::optional<std::string> ReadCommandLine(TContext& context) override;
  void HandleUnknownLine(TContext& context, const std::string& line) override;
  void InitializeCommands() override;

 private:
  // The idle bound has passed: the passive listener goes, then the 421,
  // then the connection.
  void CloseIdleSession(TFTPServerContext& session) const;
  // When the session is closed for not having logged in; none once it has
  // (which clears the session's deadline for good) or without a bound.
  static std::optional<std::chrono::steady_clock::time_point> LoginDeadline(
      TFTPServerContext& session);
  // The login bound has passed: as CloseIdleSession, with its own text.
  void CloseUnloggedSession(TFTPServerContext& session) const;
  // The greeting as OnGreeting leaves it.
  void FillGreeting(TFTPServerContext& session, TReplyFTP& reply) const;

  TCommandRegistration register_commands_;
  TUseTLS use_tls_ = TUseTLS::utNoTLSSupport;
  std::uint16_t pasv_bound_port_min_ = 0;
  std::uint16_t pasv_bound_port_max_ = 0;
};

}  // namespace qftp
