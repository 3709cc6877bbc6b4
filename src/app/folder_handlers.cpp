// Folders below the storage root: change, make, remove and list.
#include "app/form.h"
#include "app/local_path.h"
#include "control/errors.h"
#include "listing/list_output.h"
#include "platform/local_time.h"

namespace qftp::app {

void TForm1::FTPServer1ChangeDirectory(TFTPServerContext& /*ASender*/, std::string& VDirectory) {
  if (VDirectory.starts_with("..")) VDirectory.clear();
  // The processed path is used as it stands: the host accepts "./" and
  // doubled separators inside a path.
  const std::optional<std::string> folder = JoinUnderRoot(settings_.DataDir, VDirectory);
  if (folder && file_system_.FolderExists(*folder)) return;
  log_.LogNewest("Directory " + VDirectory + " not available default back to root dir.");
  VDirectory.clear();
}

void TForm1::FTPServer1MakeDirectory(TFTPServerContext& /*ASender*/, std::string& VDirectory) {
  const std::optional<std::string> folder = MapToStorage(settings_.DataDir, VDirectory);
  if (!folder || !file_system_.CreateFolderWithParents(*folder)) {
    throw EngineError("Unable to create directory");
  }
}

void TForm1::FTPServer1RemoveDirectory(TFTPServerContext& /*ASender*/, std::string& VDirectory) {
  // Only an empty folder below the root goes; anything else is reported as
  // a failure rather than answered as done. The root itself has many
  // spellings ("/", ".", runs of "./" that map to "/"), so it is recognised
  // on the normalised path, not on the text.
  const std::optional<std::string> folder = MapToStorage(settings_.DataDir, VDirectory);
  if (!folder || IsInsideRoot(*folder, settings_.DataDir) ||
      !file_system_.RemoveEmptyFolder(*folder)) {
    throw EngineError("Unable to remove directory");
  }
}

void TForm1::FTPServer1ListDirectory(TFTPServerContext& /*ASender*/, const std::string& APath,
                                     TFTPListOutput& ADirectoryListing, const std::string& /*ACmd*/,
                                     const std::string& /*ASwitches*/) {
  ADirectoryListing.OutputFormat = ofUnix;
  const std::optional<std::string> folder = JoinUnderRoot(settings_.DataDir, APath);
  if (!folder) return;
  for (const platform::DirEntryInfo& entry : file_system_.ListFolder(*folder)) {
    TFTPListOutputItem& item = ADirectoryListing.Add();
    item.SetName(entry.name);
    item.FileSize = entry.size;
    item.ModTime = platform::UnixToLocalDateTime(entry.mtime_unix, true);
    item.Kind = entry.is_dir ? ekDirectory : ekFile;
  }
}

}  // namespace qftp::app
