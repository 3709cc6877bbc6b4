#include "app/drop_box_server.h"

#include <chrono>

#include "commands/command_table.h"
#include "control/errors.h"
#include "platform/process/memory_reuse.h"

namespace qftp::app {

namespace {

// How long after the last listing ended, none running, the heap's free
// memory goes back to the system: listings that follow each other sooner
// reuse it instead of faulting it in again. Folders browsed one after
// another are listed seconds apart; with two seconds, a large listing every
// two seconds or so faulted its memory in anew about every other time and
// took up to half as long again.
constexpr std::chrono::seconds kListingsQuiet{5};
// At the latest this long after a listing or session ended, the memory goes
// back whatever runs, so that a steady load of sessions and listings levels
// off instead of keeping all it ever freed.
constexpr std::chrono::seconds kLongestKept{10};

// One port: every listener binds it. A range: each listener binds a free
// port of it (the engine starts at a random one).
void UsePassivePorts(TFTPServer& server, const PassivePortRange& ports) {
  server.SetPASVBoundPortMin(0);
  server.SetPASVBoundPortMax(0);
  if (ports.IsSinglePort()) {
    server.DefaultDataPort = ports.low;
    return;
  }
  server.DefaultDataPort = 0;
  server.SetPASVBoundPortMin(ports.low);
  server.SetPASVBoundPortMax(ports.high);
}

}  // namespace

DropBoxServer::DropBoxServer(AppSettings settings, ActivityLog& log,
                             const platform::FileSystem& file_system,
                             std::shared_ptr<const platform::TlsServerContext> tls)
    : engine(RegisterFtpCommands),
      settings_(std::move(settings)),
      log_copy_(log, settings_.LogFile),
      log_(log_copy_),
      file_system_(file_system),
      freed_memory_(kListingsQuiet, kLongestKept, platform::ReturnFreedMemory) {
  engine.DefaultPort = 21;
  Configure(engine);
  if (settings_.Tls == TlsMode::kOff) return;
  if (!tls) throw EngineError("TLS is on but no certificate was loaded");
  engine.TLSContext = tls;
  // The plain port keeps offering AUTH TLS next to the implicit one.
  engine.SetUseTLS(settings_.Tls == TlsMode::kRequired ? TUseTLS::utUseRequireTLS
                                                       : TUseTLS::utUseExplicitTLS);
  if (settings_.Tls == TlsMode::kImplicit) {
    implicit_engine = std::make_unique<TFTPServer>(RegisterFtpCommands);
    implicit_engine->DefaultPort = settings_.ImplicitTlsPort;
    Configure(*implicit_engine);
    implicit_engine->TLSContext = std::move(tls);
    implicit_engine->SetUseTLS(TUseTLS::utUseImplicitTLS);
  }
}

void DropBoxServer::Configure(TFTPServer& server) {
  UsePassivePorts(server, settings_.PassivePorts);
  server.IdleTimeout = settings_.IdleTimeout;
  server.LoginTimeout = settings_.LoginTimeout;
  server.ExceptionReply.SetCodeAndText(500, "Unknown Internal Error");
  server.Greeting.SetCodeAndText(220, "Quenmore FTP Server ready.");
  server.HelpReply.Text() = {"Help follows"};
  server.MaxConnectionReply.SetCodeAndText(300, "Too many connections. Try again later.");
  server.ReplyUnknownCommand.SetCodeAndText(500, "Syntax error, command unrecognized.");
  server.ReplyUnknownSITCommand.SetCodeAndText(500, "Invalid SITE command.");
  server.AnonymousAccounts = {"anonymous", "ftp", "guest"};
  server.AnonymousPassStrictCheck = false;
  server.SystemType = "WIN32";
  server.MLSDFacts = 0;
  // A shared password makes every name, the anonymous ones too, need it.
  server.AllowAnonymousLogin = settings_.Password.empty();

  server.OnUserLogin = [this](TFTPServerContext& session, const std::string& user_name,
                              const std::string& password, bool& authenticated) {
    CheckLogin(session, user_name, password, authenticated);
  };
  server.OnConnect = [this](TContext& context) { LogConnect(context); };
  server.OnAfterUserLogin = [this](TFTPServerContext& session) { LogLogin(session); };
  server.OnDisconnect = [this](TContext& context) {
    LogDisconnect(context);
    // On the session's thread: its heap holds what the session freed.
    freed_memory_.SessionEnded();
  };
  server.SessionCaps = session_caps_;
  server.OnConnectionRefused = [this](const platform::SessionRefusal& refusal) {
    refusal_log_.Refused(refusal);
  };
  // Errors inside a session are not logged; the engine never raises this.
  server.OnException = [](TFTPServerContext&, const std::exception&) {};
  server.OnChangeDirectory = [this](TFTPServerContext& session, std::string& directory) {
    ChangeDirectory(session, directory);
  };
  server.OnMakeDirectory = [this](TFTPServerContext& session, std::string& directory) {
    MakeDirectory(session, directory);
  };
  server.OnRemoveDirectory = [this](TFTPServerContext& session, std::string& directory) {
    RemoveDirectory(session, directory);
  };
  server.OnListDirectory = [this](TFTPServerContext& session, const std::string& path,
                                  TFTPListOutput& listing, const std::string& command,
                                  const std::string& switches) {
    ListDirectory(session, path, listing, command, switches);
  };
  server.OnListingStarted = [this] { freed_memory_.ListingStarted(); };
  server.OnListingEnded = [this] { freed_memory_.ListingEnded(); };
  server.OnStoreFile = [this](TFTPServerContext& session, const std::string& path, bool append,
                              std::unique_ptr<TStream>& stream) {
    StoreFile(session, path, append, stream);
  };
  server.OnRetrieveFile = [this](TFTPServerContext& session, const std::string& path,
                                 std::unique_ptr<TStream>& stream) {
    RetrieveFile(session, path, stream);
  };
  server.OnDeleteFile = [this](TFTPServerContext& session, const std::string& path) {
    DeleteFile(session, path);
  };
  server.OnGetFileSize = [this](TFTPServerContext& session, const std::string& path,
                                std::int64_t& size) { GetFileSize(session, path, size); };
  server.OnGetFileDate = [this](TFTPServerContext& session, const std::string& path,
                                std::optional<std::int64_t>& unix_seconds) {
    GetFileDate(session, path, unix_seconds);
  };
  server.OnDataPortStrangerRefused = [this](TFTPServerContext& session,
                                            const std::string& address) {
    if (!flood_.Admit(address, FloodEvent::kStrangerData)) return;
    log_.LogNewest(Who(session) + "Data connection from " + address +
                   " refused: not the client of this session");
  };
  server.OnDataPortTlsRefused = [this](TFTPServerContext& session, const std::string& reason) {
    log_.LogNewest(Who(session) + "Protected data connection of " +
                   session.Connection().PeerAddress() + " refused: " + reason);
  };
  server.OnTLSEstablished = [this](TFTPServerContext& session) { LogTlsEstablished(session); };
  server.TLSRequireSessionReuse = settings_.TlsRequireSessionReuse;
  if (!settings_.PassiveAddress.empty()) {
    // Behind NAT the local address is not the one clients reach. EPSV
    // raises the same event but announces no address, so only PASV's reply
    // changes; an IPv6 session keeps its own address.
    server.OnPASVReply = [this](TFTPServerContext&, std::string& address, std::uint16_t&,
                                bool ipv6) {
      if (!ipv6) address = settings_.PassiveAddress;
    };
  }
}

DropBoxServer::~DropBoxServer() {
  Deactivate();
}

void DropBoxServer::Activate() {
  engine.SetActive(true);
  if (implicit_engine) implicit_engine->SetActive(true);
}

void DropBoxServer::Deactivate() {
  if (implicit_engine) implicit_engine->SetActive(false);
  engine.SetActive(false);
  // Every session has ended, so no upload completes any more.
  post_runs_.Stop();
}

}  // namespace qftp::app
