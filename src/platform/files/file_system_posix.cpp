#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/unique_fd.h"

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

// A batch of a folder's names as read, each followed by a NUL.
struct FolderNames {
  std::string text;
  std::vector<std::size_t> starts;

  std::size_t size() const { return starts.size(); }
  void clear() {
    text.clear();
    starts.clear();
  }
  void Add(const char* name) {
    starts.push_back(text.size());
    text += name;
    text += '\0';
  }
  const char* Name(std::size_t index) const { return text.data() + starts[index]; }
  std::string_view View(std::size_t index) const {
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : text.size();
    return std::string_view(Name(index), end - 1 - starts[index]);
  }
};

// What the host said about one name.
struct EntryFacts {
  std::int64_t size = 0;
  std::int64_t mtime_unix = 0;
  bool listed = false;  // a regular file or a folder, links followed
  bool is_dir = false;
};

// Asks the host about names [first, last), relative to the open folder `fd`
// (no path walk per entry), without forcing a network file system to
// refresh its attributes, and only for the type, size and modification time.
void AskHost(int fd, const FolderNames& names, std::size_t first, std::size_t last,
             std::vector<EntryFacts>& facts) {
  for (std::size_t i = first; i < last; ++i) {
    struct statx st {};
    // Follows links: a link counts as what it points to; a broken one is left out.
    if (::statx(fd, names.Name(i), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE | STATX_MTIME,
                &st) != 0) {
      continue;
    }
    EntryFacts& entry = facts[i];
    entry.is_dir = S_ISDIR(st.stx_mode);
    entry.listed = entry.is_dir || S_ISREG(st.stx_mode);
    entry.size = entry.is_dir ? 0 : static_cast<std::int64_t>(st.stx_size);
    entry.mtime_unix = static_cast<std::int64_t>(st.stx_mtime.tv_sec);
  }
}

// Names are read and asked about in batches of this many: the memory they
// take stays small and is reused for every batch of a large folder.
constexpr std::size_t kBatchEntries = 16384;
// From this many names a second thread asks about half of them: the host's
// answers are most of a large listing's time, and starting a thread costs
// far less than a thousand of them.
constexpr std::size_t kShareFrom = 1024;

// Fills `facts` for every name of the batch, in two halves at once when the
// batch is large and the host has a second processor.
void AskHostShared(int fd, const FolderNames& names, std::vector<EntryFacts>& facts) {
  const std::size_t count = names.size();
  facts.assign(count, EntryFacts{});
  std::size_t own = count;
  // Joined when it goes out of scope, before the facts are read.
  std::jthread helper;
  if (count >= kShareFrom && std::thread::hardware_concurrency() > 1) {
    try {
      helper = std::jthread([&] {
        // Its own handle of the folder: two threads asking through one
        // handle would contend for its use count on every call.
        const UniqueFd own_fd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        AskHost(own_fd.valid() ? own_fd.get() : fd, names, count / 2, count, facts);
      });
      own = count / 2;
    } catch (const std::system_error&) {
      // No thread to spare: this one asks about them all.
    }
  }
  AskHost(fd, names, 0, own, facts);
}

// The full-detail search: a batch of names, then the host's facts about
// them, then their visits in the host's order.
void VisitWithFacts(DirStream& stream, const FolderVisitor& visit) {
  FolderNames names;
  std::vector<EntryFacts> facts;
  bool more = true;
  while (more) {
    names.clear();
    while (names.size() < kBatchEntries) {
      const struct dirent* entry = stream.Next();
      if (entry == nullptr) {
        more = false;
        break;
      }
      if (!IsHidden(entry->d_name)) names.Add(entry->d_name);
    }
    AskHostShared(stream.Fd(), names, facts);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const EntryFacts& entry = facts[i];
      if (!entry.listed) continue;
      visit(DirEntryView{names.View(i), entry.size, entry.mtime_unix, entry.is_dir});
    }
  }
}

}  // namespace

void HostFileSystem::VisitFolder(const std::string& dir, FolderDetail detail,
                                 const FolderVisitor& visit) const {
  DirStream stream(dir);
  if (!stream.IsOpen()) return;
  if (detail == FolderDetail::kFull) {
    VisitWithFacts(stream, visit);
    return;
  }
  const int fd = stream.Fd();
  while (const struct dirent* entry = stream.Next()) {
    if (IsHidden(entry->d_name)) continue;
    DirEntryView view;
    view.name = entry->d_name;
    const unsigned char type = entry->d_type;
    if (type == DT_REG || type == DT_DIR) {
      view.is_dir = type == DT_DIR;
    } else if (type != DT_LNK && type != DT_UNKNOWN) {
      continue;  // a system entry, told apart without asking
    } else {
      struct statx st {};
      // Follows links: a link counts as what it points to; a broken one is left out.
      if (::statx(fd, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) continue;
      view.is_dir = S_ISDIR(st.stx_mode);
      if (!view.is_dir && !S_ISREG(st.stx_mode)) continue;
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
