/*
 * Gathers a folder listing through the virtual VisitFolder, so implementations supply only the
 * search.
 */
#include "platform/files/file_system.h"

namespace qftp::platform {

std::vector<DirEntryInfo> FileSystem::ListFolder(const std::string& dir) const {
  std::vector<DirEntryInfo> entries;
  VisitFolder(dir, FolderDetail::kFull, [&entries](const DirEntryView& entry) {
    // Copies the name, since the view's text is valid only during this call.
    entries.push_back(
        DirEntryInfo{std::string(entry.name), entry.size, entry.mtime_unix, entry.is_dir});
  });
  return entries;
}

}  // namespace qftp::platform
