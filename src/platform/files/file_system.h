// The file-system services the window's storage policy needs: folder search,
// existence tests, folder creation and removal, last-write times, and the
// start-up resolution of the storage root.
//
// Paths are local paths with "/" as separator ("\" or "/" on Windows),
// passed and returned as raw bytes (any byte but NUL may appear in a name;
// UTF-8 on Windows). Failures are values, never
// exceptions: a missing, unreadable or otherwise failing path gives an empty
// listing, false or nullopt. Every operation is reentrant and may be called
// from any session thread at once; none holds state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qftp::platform {

// One entry of a folder search.
struct DirEntryInfo {
  std::string name;  // final component only, as stored by the host
  // Bytes for a regular file (64-bit); 0 for a folder, as a folder search reports it.
  std::int64_t size = 0;
  // Last modification, seconds since the Unix epoch, at the host's resolution
  // (the listing layer applies any coarser resolution it shows).
  std::int64_t mtime_unix = 0;
  bool is_dir = false;
};

// One entry as a folder search hands it to its visitor; the name is valid
// only during the call.
struct DirEntryView {
  std::string_view name;
  std::int64_t size = 0;
  std::int64_t mtime_unix = 0;
  bool is_dir = false;
};

// How much a folder search learns of each entry.
enum class FolderDetail {
  kFull,           // kind, size and modification time
  kNamesAndKinds,  // kind only; size and modification time stay 0
};

using FolderVisitor = std::function<void(const DirEntryView&)>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Calls `visit` for each entry of `dir`, "." and ".." included, in the
  // host's order. Links are followed. Left out: hidden entries (Linux: a
  // name beginning with "." other than "." and ".."; Windows: the hidden
  // attribute) and system entries (Linux: neither a regular file nor a
  // folder: sockets, devices, pipes, broken links; Windows: the system
  // attribute, and broken links). A
  // missing or unreadable folder gives no calls. With kNamesAndKinds the
  // host is asked about an entry only when its folder record does not tell
  // the kind (links, file systems without kinds), which makes a large
  // folder's names far cheaper. Whatever `visit` throws ends the search and
  // is passed on.
  virtual void VisitFolder(const std::string& dir, FolderDetail detail,
                           const FolderVisitor& visit) const = 0;

  // The entries VisitFolder(dir, kFull) reports, gathered.
  std::vector<DirEntryInfo> ListFolder(const std::string& dir) const;

  // Whether a folder (after following links) exists at `path`.
  virtual bool FolderExists(const std::string& path) const = 0;

  // Whether a regular file (after following links) exists at `path`.
  virtual bool FileExists(const std::string& path) const = 0;

  // Creates `path` and every missing parent folder. True when a folder
  // exists at `path` afterwards, also when it existed before; false when a
  // file is in the way, permission is refused, or any other failure. A
  // failing call leaves no folder of its own making behind.
  virtual bool CreateFolderWithParents(const std::string& path) const = 0;

  // Removes the empty folder `path`. False when it is missing, not empty, not
  // a folder, or may not be removed.
  virtual bool RemoveEmptyFolder(const std::string& path) const = 0;

  // The last-write time of the regular file `path` (links followed), seconds
  // since the Unix epoch; nullopt for anything else or when it is missing.
  virtual std::optional<std::int64_t> LastWriteTimeUnix(const std::string& path) const = 0;

  // `path` made absolute against the process's current folder (meant to run
  // once at start-up, before anything changes that folder). The path need
  // not exist; it is not normalised; a trailing "/" is kept. An absolute
  // path is returned unchanged; "" gives the current folder with a trailing
  // "/". When the current folder cannot be read, `path` is returned as given.
  virtual std::string AbsolutePath(const std::string& path) const = 0;
  // The size in bytes of the regular file `path` (links followed); nullopt
  // for anything else or when it is missing.
  virtual std::optional<std::int64_t> FileSize(const std::string& path) const = 0;
  // Deletes the file `path` (not a folder). False when it could not.
  virtual bool DeleteFile(const std::string& path) const = 0;
};

// The host implementation (Linux: opendir/readdir/statx, stat, mkdir,
// rmdir, getcwd; Windows: the wide API, FindFirstFileExW and the like).
class HostFileSystem final : public FileSystem {
 public:
  void VisitFolder(const std::string& dir, FolderDetail detail,
                   const FolderVisitor& visit) const override;
  bool FolderExists(const std::string& path) const override;
  bool FileExists(const std::string& path) const override;
  bool CreateFolderWithParents(const std::string& path) const override;
  bool RemoveEmptyFolder(const std::string& path) const override;
  std::optional<std::int64_t> LastWriteTimeUnix(const std::string& path) const override;
  std::string AbsolutePath(const std::string& path) const override;
  std::optional<std::int64_t> FileSize(const std::string& path) const override;
  bool DeleteFile(const std::string& path) const override;
};

}  // namespace qftp::platform
