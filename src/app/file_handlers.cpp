// Files below the storage root: uploads under fresh names, downloads and
// deletions within the recent-file window, sizes and dates.
#include <algorithm>
#include <optional>

#include "app/drop_box_server.h"
#include "app/file_stream.h"
#include "app/local_path.h"
#include "app/log_prefix.h"
#include "app/recent_window.h"
#include "app/upload_name.h"
#include "control/errors.h"
#include "control/reply_helpers.h"

namespace qftp::app {

namespace {

constexpr const char* kNotFound = "File not found.";
constexpr const char* kPastDownloadWindow =
    "File is older than five minutes: past the download window.";
constexpr const char* kPastDeleteWindow =
    "File is older than five minutes: past the deletion window.";
constexpr const char* kBeingUploaded =
    "Requested file action not taken: the file is being uploaded.";
// The log is emptied before an upload's line once it holds more than this.
constexpr std::size_t kMostLogLines = 500;

// The file `name` (relative to the storage root) created new and empty, or an
// invalid File when the name is taken. Throws EngineError for a name that
// would leave the root, platform::FileError when the host refuses.
platform::File CreateNew(const std::string& root, const std::string& name) {
  const std::optional<std::string> full = JoinUnderRoot(root, name);
  if (!full) throw EngineError("Invalid file name.");
  return platform::File::CreateExclusive(*full);
}

// Why the upload's file `name` could not be made, in the client's terms:
// the host's own message names the storage.
std::string CreationRefusal(const platform::FileSystem& file_system, const std::string& root,
                            const std::string& name) {
  const std::string path = FtpPathOf(name);
  const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  const std::optional<std::string> local_folder = MapToStorage(root, folder);
  if (!local_folder || !file_system.FolderExists(*local_folder)) {
    return "Folder not found: " + folder + ".";
  }
  return "Cannot create file " + path + ".";
}

// Another upload holds the file: the one answer every command gets for it.
void RefuseIfBeingUploaded(bool busy) {
  if (busy) throw EngineRefusal(450, kBeingUploaded);
}

// The file at `full` opened for reading, or an invalid File when it cannot
// be (missing, a folder).
platform::File ReadingOrNone(const std::string& full) {
  try {
    return platform::File::OpenForReading(full);
  } catch (const platform::FileError&) {
    return platform::File();
  }
}

// Why the file at `full` is no longer the upload's file `identity` with
// `size` bytes (any size when negative); nullopt while it still is.
std::optional<std::string> NoLongerStored(const std::string& full, const std::string& identity,
                                          std::int64_t size) {
  constexpr const char* kDeleted = "the file was deleted after the upload";
  try {
    const platform::File file = ReadingOrNone(full);
    if (!file.valid() || file.Identity() != identity) return kDeleted;
    if (size >= 0 && file.Size() != size) return "the file changed after the upload";
  } catch (const platform::FileError&) {
    return kDeleted;
  }
  return std::nullopt;
}

}  // namespace

void DropBoxServer::StoreFile(TFTPServerContext& session, const std::string& path, bool append,
                              std::unique_ptr<TStream>& stream) {
  const std::string root = settings_.DataDir;
  const std::string cleaned = CleanUploadName(path);
  std::string name = cleaned;
  const std::string extension = ReceivedExtension(path);
  if (!settings_.IgnoreExtension && !IsAcceptedExtension(extension)) {
    log_.LogNewest(Who(session) + "Illegal file : " + root + name);
    return;
  }
  if (session.Transfer.RestartPosition > 0) {
    // A continued upload goes on in the file it names, or nowhere.
    stream = OpenForAppend(name, session, session.Transfer.RestartPosition);
    if (!stream) throw EngineRefusal(554, kInvalidRestartText);
    return;
  }
  if (append) {
    if (std::unique_ptr<TStream> appending = OpenForAppend(name, session)) {
      stream = std::move(appending);
      return;
    }
  }
  // Picking the name, creating the file and claiming it is one step: a name
  // another session takes in between makes the creation fail and we try the
  // next, and no DELE comes between the creation and the claim.
  FilesInUse::Opened created;
  try {
    for (int number = 1;; ++number) {
      created = files_in_use_.OpenClaimed([&] { return CreateNew(root, name); });
      if (created.file.valid() || created.busy) break;
      name = NumberedName(cleaned, number, extension);
    }
  } catch (const EngineError&) {
    LogSaved(Who(session), root + name);
    throw;
  } catch (const platform::FileError&) {
    LogSaved(Who(session), root + name);
    throw EngineError(CreationRefusal(file_system_, root, name));
  }
  LogSaved(Who(session), root + name);
  stream = UploadStream(std::move(created), root + name, /*created=*/true, session);
}

std::unique_ptr<TStream> DropBoxServer::OpenForAppend(const std::string& stored_name,
                                                      const TFTPServerContext& session,
                                                      std::optional<std::int64_t> size) {
  const std::optional<std::string> file = JoinUnderRoot(settings_.DataDir, stored_name);
  if (!file) return nullptr;
  const std::optional<std::int64_t> written = file_system_.LastWriteTimeUnix(*file);
  if (!written || !InsideRecentWindow(*written)) return nullptr;
  FilesInUse::Opened opened;
  try {
    opened = files_in_use_.OpenClaimed([&] {
      try {
        return platform::File::OpenForAppending(*file);
      } catch (const platform::FileError&) {
        return platform::File();  // gone in the meantime: stored anew instead
      }
    });
    if (!opened.file.valid() && !opened.busy) return nullptr;
    if (size && opened.file.valid() && opened.file.Size() != *size) return nullptr;
  } catch (const platform::FileError&) {
    return nullptr;
  }
  // Refused (450) while another upload writes the file.
  std::unique_ptr<TStream> stream =
      UploadStream(std::move(opened), settings_.DataDir + stored_name, /*created=*/false, session);
  LogSaved(Who(session), settings_.DataDir + stored_name);
  return stream;
}

void DropBoxServer::LogSaved(const std::string& who, const std::string& file) {
  if (log_.LineCount() > kMostLogLines) log_.Clear();
  log_.LogNewest(who + "File saved: " + file);
}

std::unique_ptr<TStream> DropBoxServer::UploadStream(FilesInUse::Opened opened,
                                                     const std::string& full_path, bool created,
                                                     const TFTPServerContext& session) {
  // Busy from before the client hears 150 until the file is whole or the
  // upload ended: a file another upload holds is refused.
  RefuseIfBeingUploaded(opened.busy);
  // The password goes to the post-upload program as its argument and
  // nowhere else.
  return std::make_unique<FileStream>(
      std::move(opened.file), settings_.SyncUploads,
      [this, full_path, created, identity = opened.claim.Identity(),
       address = session.Connection().PeerAddress(), user = session.Login.UserName,
       password = session.Login.UserPassword](const TTransferOutcome& outcome,
                                              const FileStream::UploadEnd& end) {
        UploadEnded(outcome, end, full_path, identity, created, address, user, password);
      },
      std::move(opened.claim));
}

void DropBoxServer::UploadEnded(const TTransferOutcome& outcome, const FileStream::UploadEnd& end,
                                const std::string& full_path, const std::string& identity,
                                bool created, const std::string& address, const std::string& user,
                                const std::string& password) {
  const std::string who = LogPrefix(time_of_day_(), address, user);
  const std::string bytes = std::to_string(outcome.Bytes) + " bytes";
  if (outcome.IsCompleted()) {
    log_.LogNewest(who + "Upload complete: " + full_path + ", " + bytes);
    if (settings_.PostRun.empty()) return;
    // Only the whole, flushed file is handed on, and only while it is there
    // as the upload left it: the claim went with the upload's Finish, and
    // another session may have deleted the file since.
    if (const std::optional<std::string> why =
            NoLongerStored(full_path, identity, end.finished_size)) {
      log_.LogNewest(who + "Not executed: " + full_path + " (" + *why + ")");
      return;
    }
    post_runs_.Enqueue(full_path, user, password);
    return;
  }
  // A file this upload made and that holds nothing usable goes; what the
  // network or the client cut short stays for the client to resume. Only
  // the upload's own file: never another one made under its name since.
  const bool unusable =
      outcome.End == TTransferEnd::LocalFailed || outcome.End == TTransferEnd::NotOpened;
  if (created && unusable) {
    try {
      files_in_use_.RemoveOwn(
          end.claim, [&] { return ReadingOrNone(full_path); },
          [&] { return file_system_.DeleteFile(full_path); });
    } catch (const platform::FileError&) {
      // Not known to be ours: it stays.
    }
  }
  // Gone is gone, whoever removed it.
  const bool removed = NoLongerStored(full_path, identity, -1).has_value();
  log_.LogNewest(who + "Upload incomplete: " + full_path + ", " + bytes +
                 (removed ? " removed (" : " kept (") + outcome.Reason + ")");
}

void DropBoxServer::RetrieveFile(TFTPServerContext& session, const std::string& path,
                                 std::unique_ptr<TStream>& stream) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  const std::optional<std::int64_t> written =
      file ? file_system_.LastWriteTimeUnix(*file) : std::nullopt;
  if (!written) throw EngineError(kNotFound);
  if (!InsideRecentWindow(*written)) throw EngineError(kPastDownloadWindow);
  FilesInUse::Opened opened;
  try {
    opened = files_in_use_.OpenUnclaimed([&] { return platform::File::OpenForReading(*file); });
  } catch (const platform::FileError&) {
    throw EngineError("Cannot open file " + FtpPathOf(ToLocalPath(path)) + ".");
  }
  RefuseIfBeingUploaded(opened.busy);
  stream = std::make_unique<FileStream>(
      std::move(opened.file), false,
      [this, shown = *file, address = session.Connection().PeerAddress(),
       user = session.Login.UserName](const TTransferOutcome& outcome,
                                      const FileStream::UploadEnd&) {
        DownloadEnded(outcome, shown, address, user);
      });
}

void DropBoxServer::DownloadEnded(const TTransferOutcome& outcome, const std::string& path,
                                  const std::string& address, const std::string& user) {
  const std::string who = LogPrefix(time_of_day_(), address, user);
  const std::string bytes = std::to_string(outcome.Bytes) + " bytes";
  if (outcome.IsCompleted()) {
    log_.LogNewest(who + "Download complete: " + path + ", " + bytes);
  } else {
    log_.LogNewest(who + "Download incomplete: " + path + ", " + bytes + " sent (" +
                   outcome.Reason + ")");
  }
}

void DropBoxServer::DeleteFile(TFTPServerContext& session, const std::string& path) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  const std::optional<std::int64_t> written =
      file ? file_system_.LastWriteTimeUnix(*file) : std::nullopt;
  if (!written) throw EngineError(kNotFound);
  // An old file stays, and the client is told why.
  if (!InsideRecentWindow(*written)) throw EngineError(kPastDeleteWindow);
  FilesInUse::Removal removal = FilesInUse::Removal::kFailed;
  try {
    removal = files_in_use_.RemoveUnclaimed([&] { return ReadingOrNone(*file); },
                                            [&] { return file_system_.DeleteFile(*file); });
  } catch (const platform::FileError&) {
    // Not known for sure: answered as a failed deletion.
  }
  RefuseIfBeingUploaded(removal == FilesInUse::Removal::kBusy);
  if (removal != FilesInUse::Removal::kRemoved) throw EngineError(kLocalErrorText);
  log_.LogNewest(Who(session) + "Deleted: " + *file);
}

void DropBoxServer::GetFileSize(TFTPServerContext& /*session*/, const std::string& path,
                                std::int64_t& size) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  if (!file) return;
  // A size that is still growing would tell a client a wrong length.
  FilesInUse::Opened opened;
  try {
    opened = files_in_use_.OpenUnclaimed([&] { return ReadingOrNone(*file); });
    RefuseIfBeingUploaded(opened.busy);
    if (opened.file.valid()) size = opened.file.Size();
  } catch (const platform::FileError&) {
    // Left as it is: answered as a missing file.
  }
}

void DropBoxServer::GetFileDate(TFTPServerContext& /*session*/, const std::string& path,
                                std::optional<std::int64_t>& unix_seconds) {
  const std::optional<std::string> file = MapToStorage(settings_.DataDir, path);
  if (!file || !file_system_.FileExists(*file)) return;
  unix_seconds = file_system_.LastWriteTimeUnix(*file);
}

}  // namespace qftp::app
