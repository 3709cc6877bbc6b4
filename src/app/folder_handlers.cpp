// Folders below the storage root: change, make, remove and list.
#include "app/drop_box_server.h"
#include "app/local_path.h"
#include "control/errors.h"
#include "listing/list_output.h"
#include "platform/local_time.h"

namespace qftp::app {

void DropBoxServer::ChangeDirectory(TFTPServerContext& /*session*/, std::string& directory) {
  // The working directory stays absolute, the root being "/": clients build
  // their paths from what PWD answers. A ".." above the top leaves the
  // processed path empty, which is the root too.
  if (directory.starts_with("..") || directory.empty()) directory.assign(1, '/');
  // The processed path is used as it stands: the host accepts "./" and
  // doubled separators inside a path.
  const std::optional<std::string> folder = JoinUnderRoot(settings_.DataDir, directory);
  if (folder && file_system_.FolderExists(*folder)) return;
  log_.LogNewest("Directory " + directory + " not available default back to root dir.");
  // Back to the root rather than refused: a device configured with a wrong
  // folder still delivers its files.
  directory.assign(1, '/');
}

void DropBoxServer::MakeDirectory(TFTPServerContext& /*session*/, std::string& directory) {
  const std::optional<std::string> folder = MapToStorage(settings_.DataDir, directory);
  if (!folder || !file_system_.CreateFolderWithParents(*folder)) {
    throw EngineError("Unable to create directory");
  }
}

void DropBoxServer::RemoveDirectory(TFTPServerContext& /*session*/, std::string& directory) {
  // Only an empty folder below the root goes; anything else is reported as
  // a failure rather than answered as done. The root itself has many
  // spellings ("/", ".", runs of "./" that map to "/"), so it is recognised
  // on the normalised path, not on the text.
  const std::optional<std::string> folder = MapToStorage(settings_.DataDir, directory);
  if (!folder || IsInsideRoot(*folder, settings_.DataDir) ||
      !file_system_.RemoveEmptyFolder(*folder)) {
    throw EngineError("Unable to remove directory");
  }
}

void DropBoxServer::ListDirectory(TFTPServerContext& /*session*/, const std::string& path,
                                  TFTPListOutput& listing, const std::string& command,
                                  const std::string& /*switches*/) {
  listing.OutputFormat = TOutputFormat::ofUnix;
  const std::optional<std::string> folder = JoinUnderRoot(settings_.DataDir, path);
  if (!folder) return;
  // Bare names show neither sizes nor dates: the folder search then need not
  // ask the host about every entry. Any long layout keeps the full facts.
  const bool names_only = command == "NLST" && listing.Switches.find('l') == std::string::npos;
  const platform::FolderDetail detail =
      names_only ? platform::FolderDetail::kNamesAndKinds : platform::FolderDetail::kFull;
  file_system_.VisitFolder(*folder, detail, [&](const platform::DirEntryView& entry) {
    TFTPListOutputItem& item = listing.Add();
    item.SetName(entry.name);
    item.Kind = entry.is_dir ? EntryKind::ekDirectory : EntryKind::ekFile;
    if (names_only) return;
    item.FileSize = entry.size;
    // The whole second the host reports: the two-second rounding of file
    // dates belongs to the recent-file window only, never to the listing.
    item.ModTime = platform::UnixToLocalDateTime(entry.mtime_unix, false);
  });
}

}  // namespace qftp::app
