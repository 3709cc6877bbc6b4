// Files below the storage root: uploads under fresh names, downloads and
// deletions within the recent-file window, sizes and dates.
#include <optional>

#include "app/drop_box_server.h"
#include "app/file_size_of.h"
#include "app/file_stream.h"
#include "app/local_path.h"
#include "app/recent_window.h"
#include "app/upload_name.h"
#include "control/errors.h"

namespace qftp::app {

namespace {

constexpr const char* kNoDate = "Invalid argument to date encode";
constexpr const char* kLocalError = "Requested action aborted: local error in processing.";
constexpr const char* kInvalidRestart = "Requested action not taken: invalid REST parameter.";
constexpr const char* kBeingUploaded =
    "Requested file action not taken: the file is being uploaded.";
// The log is emptied before an upload's line once it holds more than this.
constexpr std::size_t kMostLogLines = 500;

// The file `name` (relative to the storage root) created new and empty, or an
// invalid File when the name is taken. Throws EngineError when it cannot be
// created (a missing folder, a name that would leave the root).
platform::File CreateNew(const std::string& root, const std::string& name) {
  const std::optional<std::string> full = JoinUnderRoot(root, name);
  if (!full) throw EngineError("Cannot create file " + root + name);
  try {
    return platform::File::CreateExclusive(*full);
  } catch (const platform::FileError& error) {
    throw EngineError(error.what());
  }
}

// The identity of the file at `full` (see FilesInUse), or nullopt when it
// cannot be opened.
std::optional<std::string> IdentityOf(const std::string& full) {
  try {
    return platform::File::OpenForReading(full).Identity();
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
}

}  // namespace

void DropBoxServer::RefuseIfInUse(const std::string& identity) const {
  if (files_in_use_.InUse(identity)) throw EngineRefusal(450, kBeingUploaded);
}

void DropBoxServer::StoreFile(TFTPServerContext& session, const std::string& path, bool append,
                              std::unique_ptr<TStream>& stream) {
  const std::string root = settings_.DataDir;
  const std::string cleaned = CleanUploadName(path);
  std::string name = cleaned;
  const std::string extension = ReceivedExtension(path);
  if (!settings_.IgnoreExtension && !IsAcceptedExtension(extension)) {
    log_.LogNewest("Illegal file : " + root + name);
    return;
  }
  if (session.Transfer.RestartPosition > 0) {
    // A continued upload goes on in the file it names, or nowhere.
    stream = OpenForAppend(name, session, session.Transfer.RestartPosition);
    if (!stream) throw EngineRefusal(554, kInvalidRestart);
    return;
  }
  if (append) {
    if (std::unique_ptr<TStream> appending = OpenForAppend(name, session)) {
      stream = std::move(appending);
      return;
    }
  }
  // Picking the name and creating the file is one step: a name another
  // session takes in between makes the creation fail and we try the next.
  platform::File file;
  try {
    for (int number = 1; !(file = CreateNew(root, name)).valid(); ++number) {
      name = NumberedName(cleaned, number, extension);
    }
  } catch (const EngineError&) {
    LogSaved(root + name);
    throw;
  }
  LogSaved(root + name);
  stream = UploadStream(std::move(file), root + name, /*created=*/true, session);
}

std::unique_ptr<TStream> DropBoxServer::OpenForAppend(const std::string& stored_name,
                                                      const TFTPServerContext& session,
                                                      std::optional<std::int64_t> size) {
  const std::optional<std::string> file = JoinUnderRoot(settings_.DataDir, stored_name);
  if (!file) return nullptr;
  const std::optional<std::int64_t> written = file_system_.LastWriteTimeUnix(*file);
  if (!written || !InsideRecentWindow(*written)) return nullptr;
  platform::File opened;
  try {
    opened = platform::File::OpenForAppending(*file);
  } catch (const platform::FileError&) {
    return nullptr;  // gone in the meantime: stored anew instead
  }
  try {
    if (size && opened.Size() != *size) return nullptr;
  } catch (const platform::FileError&) {
    return nullptr;
  }
  // Refused (450) while another upload writes the file.
  std::unique_ptr<TStream> stream =
      UploadStream(std::move(opened), settings_.DataDir + stored_name, /*created=*/false, session);
  LogSaved(settings_.DataDir + stored_name);
  return stream;
}

void DropBoxServer::LogSaved(const std::string& file) {
  if (log_.LineCount() > kMostLogLines) log_.Clear();
  log_.LogNewest("File saved: " + file);
}

std::unique_ptr<TStream> DropBoxServer::UploadStream(platform::File file,
                                                     const std::string& full_path, bool created,
                                                     const TFTPServerContext& session) {
  // Busy from before the client hears 150 until the file is whole or the
  // upload ended: a file another upload holds is refused.
  FilesInUse::Claim claim;
  try {
    claim = files_in_use_.TryClaim(file.Identity());
  } catch (const platform::FileError& error) {
    throw EngineError(error.what());
  }
  if (!claim) throw EngineRefusal(450, kBeingUploaded);
  // The password goes to the post-upload program as its argument and
  // nowhere else.
  return std::make_unique<FileStream>(
      std::move(file), settings_.SyncUploads,
      [this, full_path, created, user = session.Login.UserName,
       password = session.Login.UserPassword](const TTransferOutcome& outcome) {
        UploadEnded(outcome, full_path, created, user, password);
      },
      std::move(claim));
}

void DropBoxServer::UploadEnded(const TTransferOutcome& outcome, const std::string& full_path,
                                bool created, const std::string& user,
                                const std::string& password) {
  const std::string bytes = std::to_string(outcome.Bytes) + " bytes";
  if (outcome.IsCompleted()) {
    log_.LogNewest("Upload complete: " + full_path + ", " + bytes);
    // Only a whole, flushed file is handed on.
    if (!settings_.PostRun.empty()) {
      post_runs_.Enqueue(full_path, user, password);
    }
    return;
  }
  // A file this upload made and that holds nothing usable goes; what the
  // network or the client cut short stays for the client to resume.
  const bool unusable =
      outcome.End == TTransferEnd::LocalFailed || outcome.End == TTransferEnd::NotOpened;
  const bool removed = created && unusable && file_system_.DeleteFile(full_path);
  log_.LogNewest("Upload incomplete: " + full_path + ", " + bytes +
                 (removed ? " removed (" : " kept (") + outcome.Reason + ")");
}

void DropBoxServer::RetrieveFile(TFTPServerContext& /*session*/, const std::string& path,
                                 std::unique_ptr<TStream>& stream) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  const std::optional<std::int64_t> written =
      file ? file_system_.LastWriteTimeUnix(*file) : std::nullopt;
  if (!written) throw EngineError(kNoDate);
  if (!InsideRecentWindow(*written)) return;
  platform::File opened;
  try {
    opened = platform::File::OpenForReading(*file);
    RefuseIfInUse(opened.Identity());
  } catch (const platform::FileError& error) {
    throw EngineError(error.what());
  }
  stream = std::make_unique<FileStream>(std::move(opened));
}

void DropBoxServer::DeleteFile(TFTPServerContext& /*session*/, const std::string& path) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  const std::optional<std::int64_t> written =
      file ? file_system_.LastWriteTimeUnix(*file) : std::nullopt;
  if (!written) throw EngineError(kNoDate);
  if (const std::optional<std::string> identity = IdentityOf(*file)) RefuseIfInUse(*identity);
  // An old file stays, and the client is told it did.
  if (!InsideRecentWindow(*written) || !file_system_.DeleteFile(*file)) {
    throw EngineError(kLocalError);
  }
}

void DropBoxServer::GetFileSize(TFTPServerContext& /*session*/, const std::string& path,
                                std::int64_t& size) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  if (!file || !file_system_.FileExists(*file)) return;
  // A size that is still growing would tell a client a wrong length.
  if (const std::optional<std::string> identity = IdentityOf(*file)) RefuseIfInUse(*identity);
  size = FileSizeOf(*file);
}

void DropBoxServer::GetFileDate(TFTPServerContext& /*session*/, const std::string& path,
                                std::optional<std::int64_t>& unix_seconds) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  if (!file || !file_system_.FileExists(*file)) return;
  unix_seconds = file_system_.LastWriteTimeUnix(*file);
}

}  // namespace qftp::app
