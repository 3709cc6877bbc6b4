#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace qftp::platform {

namespace {

// What a failed call means to the callers here. Every errno is read through
// ClassifyErrno, so "not there" stays distinct from other failures.
enum class FsError { kNotFound, kExists, kNotEmpty, kDenied, kOther };

FsError ClassifyErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FsError::kNotFound;
    case EEXIST:
      return FsError::kExists;
    case ENOTEMPTY:
      return FsError::kNotEmpty;
    case EACCES:
    case EPERM:
    case EROFS:
      return FsError::kDenied;
    default:
      return FsError::kOther;
  }
}

// The host cuts a path at its first NUL byte, which would silently name
// something else; such a path names nothing here.
bool Nameable(const std::string& path) {
  return path.find('\0') == std::string::npos;
}

// stat() following links; nullopt when the path names nothing reachable.
std::optional<struct stat> StatFollowing(const std::string& path) {
  struct stat st {};
  if (!Nameable(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// An open directory stream; move-only, closed with its owner.
class DirStream {
 public:
  explicit DirStream(const std::string& path)
      : dir_(Nameable(path) ? ::opendir(path.c_str()) : nullptr) {}
  DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirStream& operator=(DirStream&& other) noexcept {
    if (this != &other) {
      Close();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { Close(); }

  bool IsOpen() const { return dir_ != nullptr; }
  int Fd() const { return ::dirfd(dir_); }

  // The next entry, or nullptr at the end or on a read error.
  const struct dirent* Next() { return ::readdir(dir_); }

  void Close() {
    if (dir_ != nullptr) ::closedir(std::exchange(dir_, nullptr));
  }

 private:
  DIR* dir_;
};

bool IsHidden(const char* name) {
  if (name[0] != '.') return false;
  const bool dot = name[1] == '\0';
  const bool dot_dot = name[1] == '.' && name[2] == '\0';
  return !dot && !dot_dot;
}

}  // namespace

void HostFileSystem::VisitFolder(const std::string& dir, FolderDetail detail,
                                 const FolderVisitor& visit) const {
  DirStream stream(dir);
  if (!stream.IsOpen()) return;
  const int fd = stream.Fd();
  const bool full = detail == FolderDetail::kFull;
  // Only the type, size and modification time are asked for, relative to the
  // open folder (no path walk per entry), and without forcing a network file
  // system to refresh its attributes.
  const unsigned wanted = full ? STATX_TYPE | STATX_SIZE | STATX_MTIME : STATX_TYPE;
  while (const struct dirent* entry = stream.Next()) {
    if (IsHidden(entry->d_name)) continue;
    DirEntryView view;
    view.name = entry->d_name;
    const unsigned char type = entry->d_type;
    if (!full && (type == DT_REG || type == DT_DIR)) {
      view.is_dir = type == DT_DIR;
    } else if (!full && type != DT_LNK && type != DT_UNKNOWN) {
      continue;  // a system entry, told apart without asking
    } else {
      struct statx st {};
      // Follows links: a link counts as what it points to; a broken one is left out.
      if (::statx(fd, entry->d_name, AT_STATX_DONT_SYNC, wanted, &st) != 0) continue;
      view.is_dir = S_ISDIR(st.stx_mode);
      if (!view.is_dir && !S_ISREG(st.stx_mode)) continue;
      if (full) {
        view.size = view.is_dir ? 0 : static_cast<std::int64_t>(st.stx_size);
        view.mtime_unix = static_cast<std::int64_t>(st.stx_mtime.tv_sec);
      }
    }
    visit(view);
  }
}

bool HostFileSystem::FolderExists(const std::string& path) const {
  const auto st = StatFollowing(path);
  return st && S_ISDIR(st->st_mode);
}

bool HostFileSystem::FileExists(const std::string& path) const {
  const auto st = StatFollowing(path);
  return st && S_ISREG(st->st_mode);
}

bool HostFileSystem::CreateFolderWithParents(const std::string& path) const {
  if (path.empty() || !Nameable(path)) return false;
  // The host refuses a path this long only at the level that reaches the
  // limit, after making every level above it.
  if (path.size() >= PATH_MAX) return false;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const FsError first = ClassifyErrno(errno);
  if (first == FsError::kExists) return FolderExists(path);
  if (first != FsError::kNotFound) return false;
  // A parent is missing: create every prefix in turn. A prefix that exists
  // already fails with "exists", which is fine; any real obstacle shows in
  // the final check. The folders made here are removed again when the call
  // fails, so that a refused request leaves nothing behind (one that another
  // session has filled meanwhile stays, as rmdir keeps a non-empty folder).
  std::vector<std::string> made;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      made.push_back(prefix);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (::mkdir(path.c_str(), 0777) == 0 || FolderExists(path)) return true;
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
  return false;
}

bool HostFileSystem::RemoveEmptyFolder(const std::string& path) const {
  return Nameable(path) && ::rmdir(path.c_str()) == 0;
}

std::optional<std::int64_t> HostFileSystem::LastWriteTimeUnix(const std::string& path) const {
  const auto st = StatFollowing(path);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st->st_mtim.tv_sec);
}

std::string HostFileSystem::AbsolutePath(const std::string& path) const {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return path;
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + path;
}

std::optional<std::int64_t> HostFileSystem::FileSize(const std::string& path) const {
  const auto st = StatFollowing(path);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st->st_size);
}

bool HostFileSystem::DeleteFile(const std::string& path) const {
  return Nameable(path) && ::unlink(path.c_str()) == 0;
}

}  // namespace qftp::platform
