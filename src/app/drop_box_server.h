// The application object: owns the FTP engine for the whole run, configures
// it as this program serves it, and answers its events with the drop box's
// storage policy (one shared password, folders below the storage root,
// uploads under fresh names, downloads and deletions only of recent files).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/activity_log.h"
#include "app/file_stream.h"
#include "app/files_in_use.h"
#include "app/freed_memory_return.h"
#include "app/log_file_copy.h"
#include "app/log_flood.h"
#include "app/login_throttle.h"
#include "app/post_run_queue.h"
#include "app/refusal_log.h"
#include "app/settings.h"
#include "control/ftp_server.h"
#include "control/stream.h"
#include "platform/files/file_system.h"
#include "platform/time/local_time.h"

namespace qftp::platform {
class TlsServerContext;
}  // namespace qftp::platform

namespace qftp::app {

class DropBoxServer {
 public:
  // `settings` must be final (DataDir absolute); `log` and `file_system` are
  // not owned and must outlive this object. The engine is configured but not
  // active.
  // `tls` is the certificate for settings.Tls other than kOff (EngineError
  // without one); explicit and required TLS are offered on the control
  // port, implicit TLS adds implicit_engine on ImplicitTlsPort.
  DropBoxServer(AppSettings settings, ActivityLog& log, const platform::FileSystem& file_system,
                std::shared_ptr<const platform::TlsServerContext> tls = nullptr);
  ~DropBoxServer();
  DropBoxServer(const DropBoxServer&) = delete;
  DropBoxServer& operator=(const DropBoxServer&) = delete;

  // The engine. Ports may be changed before Activate().
  TFTPServer engine;
  // With TlsMode::kImplicit, the engine serving ImplicitTlsPort, configured
  // as `engine` (same policy, same log) but TLS from the first byte; null
  // otherwise.
  std::unique_ptr<TFTPServer> implicit_engine;

  // Starts serving (both engines). Throws platform::BindError.
  void Activate();
  // Stops serving: closes every connection and waits for every session to
  // end (their disconnect lines are still logged); then post-upload programs
  // still waiting their turn are dropped (see PostRunQueue::Stop). Idempotent.
  void Deactivate();

  const AppSettings& Settings() const { return settings_; }
  // The log this server writes: the one it was given, copied to LogFile.
  ActivityLog& Log() { return log_; }

  // Replaces the clock that stamps the log lines (a test's fixed time).
  // Only before Activate().
  void UseTimeOfDay(std::function<std::string()> time_of_day) {
    time_of_day_ = std::move(time_of_day);
  }

  // Replaces the password-guessing throttle (other limits, a test clock).
  // Only before Activate().
  void UseLoginThrottle(std::unique_ptr<LoginThrottle> throttle) {
    login_throttle_ = std::move(throttle);
  }

  // Login policy and connection log. With a password set, a login attempt
  // first waits for its turn among its address's attempts (see
  // LoginThrottle), on the session's own thread, at most the longest delay
  // and only until the server stops; one that gets no turn by then is closed
  // unanswered. Addresses in ThrottleExempt are neither counted nor delayed.
  // A named login starts the session at the root "/".
  void CheckLogin(TFTPServerContext& session, const std::string& user_name,
                  const std::string& password, bool& authenticated);
  // "<time> <peer> user "<name>" Logged in": any accepted login, the
  // anonymous ones too (never with the password).
  void LogLogin(TFTPServerContext& session);
  // "<time> <peer> connected" and "... disonnected", but past a flood from
  // one address only a summary (LogFlood).
  void LogConnect(TContext& context);
  void LogDisconnect(TContext& context);
  // "<time> <peer> TLS 1.3 established": the control connection is protected.
  void LogTlsEstablished(TFTPServerContext& session);

  // Folders below the storage root.
  void ChangeDirectory(TFTPServerContext& session, std::string& directory);
  void MakeDirectory(TFTPServerContext& session, std::string& directory);
  void RemoveDirectory(TFTPServerContext& session, std::string& directory);
  void ListDirectory(TFTPServerContext& session, const std::string& path, TFTPListOutput& listing,
                     const std::string& command, const std::string& switches);

  // Files below the storage root. Every path is a processed FTP path.
  //
  // STOR, STOU, APPE: hands back a stream on a newly created file under a
  // free name (or, for an append to a recent file, on that file), or leaves
  // `stream` empty when the extension is refused. A STOR after REST n
  // (session.Transfer.RestartPosition n) continues the recent file it names when
  // that holds exactly n bytes, and is refused (EngineRefusal 554)
  // otherwise. Throws EngineError when the file cannot be created, and
  // EngineRefusal (450) for a file another upload is writing. The
  // post-upload program is queued once the engine reports the upload
  // completed (every byte stored and flushed), and starts when its turn
  // comes (PostRunLimit at once).
  void StoreFile(TFTPServerContext& session, const std::string& path, bool append,
                 std::unique_ptr<TStream>& stream);
  // RETR: a read stream on a recent file. Throws EngineError for an old
  // file, a missing file or a folder, and EngineRefusal (450) for a file an
  // upload holds.
  void RetrieveFile(TFTPServerContext& session, const std::string& path,
                    std::unique_ptr<TStream>& stream);
  // DELE: deletes a recent file. Throws EngineError for a missing file or a
  // folder, for an old file and when the deletion fails, and EngineRefusal
  // (450) for a file an upload holds (RETR and SIZE alike).
  void DeleteFile(TFTPServerContext& session, const std::string& path);
  // SIZE: the size of a file; `size` is left as it is (-1 from the engine)
  // for a missing file or a folder.
  void GetFileSize(TFTPServerContext& session, const std::string& path, std::int64_t& size);
  // MDTM: the last-write time of a file (seconds since 1970 UTC, as the
  // listings show it); `unix_seconds` is left empty for a missing file or a
  // folder.
  void GetFileDate(TFTPServerContext& session, const std::string& path,
                   std::optional<std::int64_t>& unix_seconds);

 private:
  // Everything but the port and TLS: the policy events, replies and limits.
  void Configure(TFTPServer& server);
  // The stream for an append to `stored_name` when that is a recent file
  // (of exactly `size` bytes, when given: a continued upload), or null when
  // the append stores a new file instead. Throws EngineRefusal (450) while
  // another upload writes the file.
  std::unique_ptr<TStream> OpenForAppend(const std::string& stored_name,
                                         const TFTPServerContext& session,
                                         std::optional<std::int64_t> size = std::nullopt);
  // What starts a line about `session`: time, address and user name.
  std::string Who(const TFTPServerContext& session) const;
  // "File saved: " + the stored file, after emptying an overlong log.
  void LogSaved(const std::string& who, const std::string& file);
  // The stream over an upload's file, opened and claimed (`created` by this
  // upload, or appended to), which reports how the upload ended through
  // UploadEnded. Refuses (450) a file another upload holds.
  std::unique_ptr<TStream> UploadStream(FilesInUse::Opened opened, const std::string& full_path,
                                        bool created, const TFTPServerContext& session);
  // Logs how an upload of the file `identity` ended; a completed one queues
  // the post-upload program while the file is there as the upload left it,
  // a file that a local failure or a never-opened data connection left is
  // removed when the upload made it.
  // `address` and `user` are the session's, for the log lines.
  void UploadEnded(const TTransferOutcome& outcome, const FileStream::UploadEnd& end,
                   const std::string& full_path, const std::string& identity, bool created,
                   const std::string& address, const std::string& user,
                   const std::string& password);
  // Logs how a download of `path` ended.
  void DownloadEnded(const TTransferOutcome& outcome, const std::string& path,
                     const std::string& address, const std::string& user);

  const AppSettings settings_;
  LogFileCopy log_copy_;
  ActivityLog& log_;  // log_copy_
  std::function<std::string()> time_of_day_ = platform::LongTimeNow;
  // Connection lines and refused strangers, summed up past a flood.
  LogFlood flood_{log_, [this] { return time_of_day_(); }};
  const platform::FileSystem& file_system_;
  // Declared after log_ and settings_, which it uses.
  PostRunQueue post_runs_{settings_.PostRun, settings_.PostRunLimit, log_};
  FilesInUse files_in_use_;
  std::unique_ptr<LoginThrottle> login_throttle_ = std::make_unique<LoginThrottle>();
  // Both engines' listings, as they share the one heap.
  FreedMemoryReturn freed_memory_;
  // Both engines' sessions count together against the caps.
  std::shared_ptr<platform::SessionLimits> session_caps_ =
      std::make_shared<platform::SessionLimits>(settings_.MaxSessions,
                                                settings_.MaxSessionsPerAddress);
  RefusalLog refusal_log_{log_, RefusalLog::Clock::now, [this] { return time_of_day_(); }};
};

}  // namespace qftp::app
