// The application object: owns the FTP engine for the whole run, configures
// it as this program serves it, and answers its events with the storage
// policy (one shared password, folders below the storage root).
#pragma once

#include <cstdint>
#include <string>

#include "app/activity_log.h"
#include "app/settings.h"
#include "control/ftp_server.h"
#include "platform/file_system.h"

namespace qftp::app {

class TForm1 {
 public:
  // `settings` must be final (DataDir absolute); `log` and `file_system` are
  // not owned and must outlive the form. The engine is configured but not
  // active.
  TForm1(AppSettings settings, ActivityLog& log, const platform::FileSystem& file_system);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The engine. Ports may be changed before Activate().
  TFTPServer FTPServer1;

  // Starts serving. Throws platform::BindError.
  void Activate();
  // Stops serving: closes every connection and waits for every session to
  // end (their disconnect lines are still logged). Idempotent.
  void Deactivate();

  const AppSettings& Settings() const { return settings_; }

  // Login policy and connection log.
  void FTPServer1UserLogin(TFTPServerContext& ASender, const std::string& AUsername,
                           const std::string& APassword, bool& AAuthenticated);
  void FTPServer1Connect(TContext& AContext);
  void FTPServer1Disconnect(TContext& AContext);

  // Folders below the storage root.
  void FTPServer1ChangeDirectory(TFTPServerContext& ASender, std::string& VDirectory);
  void FTPServer1MakeDirectory(TFTPServerContext& ASender, std::string& VDirectory);
  void FTPServer1RemoveDirectory(TFTPServerContext& ASender, std::string& VDirectory);
  void FTPServer1ListDirectory(TFTPServerContext& ASender, const std::string& APath,
                               TFTPListOutput& ADirectoryListing, const std::string& ACmd,
                               const std::string& ASwitches);

  // Files below the storage root.
  void FTPServer1DeleteFile(TFTPServerContext& ASender, const std::string& APathName);
  void FTPServer1GetFileSize(TFTPServerContext& ASender, const std::string& AFilename,
                             std::int64_t& VFileSize);

 private:
  const AppSettings settings_;
  ActivityLog& log_;
  const platform::FileSystem& file_system_;
};

}  // namespace qftp::app
