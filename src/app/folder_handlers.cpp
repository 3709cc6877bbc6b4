// Folders below the storage root: change, make, remove and list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/drop_box_server.h"
#include "app/local_path.h"
#include "control/errors.h"
#include "listing/list_output.h"
#include "platform/time/local_time.h"

namespace qftp::app {

namespace {

// Lists the one file `path` names (handed with a trailing "/") as ls lists a
// file: its own line and no total, its name, its facts. False when `path`
// names no visible file.
bool ListSingleFile(const platform::FileSystem& file_system, const std::string& root,
                    std::string_view path, TFTPListOutput& listing) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string_view name = path.substr(path.rfind('/') + 1);
  // A hidden name stays hidden, as in its folder's listing.
  if (name.empty() || name.front() == '.') return false;
  const std::optional<std::string> file = JoinUnderRoot(root, path);
  if (!file) return false;
  const std::optional<std::int64_t> size = file_system.FileSize(*file);
  const std::optional<std::int64_t> written = file_system.LastWriteTimeUnix(*file);
  if (!size || !written) return false;
  TFTPListOutputItem& item = listing.Add();
  item.SetName(name);
  item.Kind = EntryKind::ekFile;
  item.FileSize = *size;
  item.ModTime = platform::UnixToLocalDateTime(*written, false);
  listing.TotalLine = false;
  return true;
}

}  // namespace

void DropBoxServer::ChangeDirectory(TFTPServerContext& session, std::string& directory) {
  // The working directory stays absolute, the root being "/": clients build
  // their paths from what PWD answers. A ".." above the top leaves the
  // processed path empty, which is the root too.
  if (directory.starts_with("..") || directory.empty()) directory.assign(1, '/');
  // The processed path is used as it stands: the host accepts "./" and
  // doubled separators inside a path.
  const std::optional<std::string> folder = JoinUnderRoot(settings_.DataDir, directory);
  if (folder && file_system_.FolderExists(*folder)) return;
  log_.LogNewest(Who(session) + "Directory " + directory +
                 " not available default back to root dir.");
  // Back to the root rather than refused: a device configured with a wrong
  // folder still delivers its files.
  directory.assign(1, '/');
}

void DropBoxServer::MakeDirectory(TFTPServerContext& session, std::string& directory) {
  const std::optional<std::string> folder = MapToStorage(settings_.DataDir, directory);
  if (!folder || !file_system_.CreateFolderWithParents(*folder)) {
    throw EngineError("Unable to create directory");
  }
  log_.LogNewest(Who(session) + "Folder made: " + *folder);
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
  // MLSD lists a folder's content only (RFC 3659): a file's line there
  // would read as an entry inside a folder of that name.
  if (command != "MLSD" && ListSingleFile(file_system_, settings_.DataDir, path, listing)) return;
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
