#include <windows.h>
// windows.h names DeleteFile as a macro for its own call; the member of that
// name must keep its name here.
#undef DeleteFile

#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/local_paths.h"
#include "platform/files/text_encoding.h"
#include "platform/files/wide_path.h"
#include "platform/unique_handle_windows.h"
#include "text/utf8.h"

namespace qftp::platform {

namespace {

// 100-nanosecond ticks from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t UnixSeconds(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      kUnixEpochTicks;
  // Whole seconds, rounded down also before 1970, as a Unix mtime is.
  return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

std::int64_t Size64(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// The host cuts a path at its first NUL, and a path that is not UTF-8
// would reach it with U+FFFD in its place: such a path names nothing here.
bool Nameable(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos && IsValidUtf8(path);
}

// Hidden and system entries stay out of every listing, as names beginning
// with "." and special files do on Linux.
bool IsHiddenOrSystem(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

// What a path leads to, after following links (symbolic links and
// junctions). nullopt when nothing is reachable there.
struct PathFacts {
  bool is_dir = false;
  std::int64_t size = 0;
  std::int64_t mtime_unix = 0;
};

// Opens the link's target with no access rights (only its attributes are
// read); backup semantics let a folder open too. A broken link fails here.
std::optional<PathFacts> FactsThroughLink(const std::wstring& path) {
  const UniqueKernelHandle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle.get(), &info) != 0;
  const bool disk = ::GetFileType(handle.get()) == FILE_TYPE_DISK;
  if (!known || !disk) return std::nullopt;
  PathFacts facts;
  facts.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.size = facts.is_dir ? 0 : Size64(info.nFileSizeHigh, info.nFileSizeLow);
  facts.mtime_unix = UnixSeconds(info.ftLastWriteTime);
  return facts;
}

std::optional<PathFacts> Facts(const std::string& path) {
  if (!Nameable(path)) return std::nullopt;
  const std::wstring wide = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FactsThroughLink(wide);
  PathFacts facts;
  facts.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.size = facts.is_dir ? 0 : Size64(data.nFileSizeHigh, data.nFileSizeLow);
  facts.mtime_unix = UnixSeconds(data.ftLastWriteTime);
  return facts;
}

// An open folder search; move-only, closed with its owner.
class FolderSearch {
 public:
  FolderSearch(const std::wstring& pattern, WIN32_FIND_DATAW& first)
      : handle_(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &first, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH)) {}

  bool IsOpen() const { return handle_.valid(); }
  // The next entry into `data`; false at the end or on a read error.
  bool Next(WIN32_FIND_DATAW& data) { return ::FindNextFileW(handle_.get(), &data) != 0; }

 private:
  UniqueFindHandle handle_;
};

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Where the part of `path` that names a volume ends: "C:\", "\\server\share\",
// a leading "\" (the current drive's root), or nothing for a relative path.
// Creating folders starts below it.
std::size_t RootLength(const std::string& path) {
  if (const std::size_t absolute = LocalRootLength(path)) return absolute;
  if (path.size() >= 2 && path[1] == ':') return 2;  // "C:name": relative to that drive
  return !path.empty() && IsLocalSeparator(path[0]) ? 1 : 0;
}

bool MakeFolder(const std::string& path) {
  return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

}  // namespace

void HostFileSystem::VisitFolder(const std::string& dir, FolderDetail detail,
                                 const FolderVisitor& visit) const {
  if (!Nameable(dir)) return;
  std::string pattern = dir;
  if (!IsLocalSeparator(pattern.back())) pattern += kLocalSeparator;
  pattern += '*';
  WIN32_FIND_DATAW data{};
  FolderSearch search(WidePath(pattern), data);
  if (!search.IsOpen()) return;
  const bool full = detail == FolderDetail::kFull;
  do {
    const DWORD attributes = data.dwFileAttributes;
    const bool dots = IsDotOrDotDot(data.cFileName);
    // "." and ".." carry the folder's own attributes; they are listed
    // whatever those are, as on Linux.
    if (!dots && IsHiddenOrSystem(attributes)) continue;
    const std::string name = Utf8FromWide(data.cFileName);
    DirEntryView view;
    view.name = name;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !dots) {
      // A link counts as what it points to; a broken one is left out.
      std::string target = dir;
      if (!IsLocalSeparator(target.back())) target += kLocalSeparator;
      target += name;
      const std::optional<PathFacts> facts = FactsThroughLink(WidePath(target));
      if (!facts) continue;
      view.is_dir = facts->is_dir;
      if (full) {
        view.size = facts->size;
        view.mtime_unix = facts->mtime_unix;
      }
    } else {
      view.is_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (full) {
        view.size = view.is_dir ? 0 : Size64(data.nFileSizeHigh, data.nFileSizeLow);
        view.mtime_unix = UnixSeconds(data.ftLastWriteTime);
      }
    }
    visit(view);
  } while (search.Next(data));
}

bool HostFileSystem::FolderExists(const std::string& path) const {
  const auto facts = Facts(path);
  return facts && facts->is_dir;
}

bool HostFileSystem::FileExists(const std::string& path) const {
  const auto facts = Facts(path);
  return facts && !facts->is_dir;
}

bool HostFileSystem::CreateFolderWithParents(const std::string& path) const {
  if (!Nameable(path)) return false;
  if (MakeFolder(path)) return true;
  const DWORD first = ::GetLastError();
  if (first == ERROR_ALREADY_EXISTS) return FolderExists(path);
  if (first != ERROR_PATH_NOT_FOUND) return false;
  // A parent is missing: create every prefix below the volume in turn. A
  // prefix that exists already fails with "exists", which is fine; any real
  // obstacle shows in the final check. The folders made here are removed
  // again when the call fails, so that a refused request leaves nothing
  // behind (one that another session has filled meanwhile stays, as
  // RemoveDirectoryW keeps a non-empty folder).
  std::vector<std::string> made;
  const std::size_t root = RootLength(path);
  for (std::size_t at = root; at < path.size(); ++at) {
    if (!IsLocalSeparator(path[at]) || at == 0 || IsLocalSeparator(path[at - 1])) continue;
    const std::string prefix = path.substr(0, at);
    if (MakeFolder(prefix)) {
      made.push_back(prefix);
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (MakeFolder(path) || FolderExists(path)) return true;
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    ::RemoveDirectoryW(WidePath(*folder).c_str());
  }
  return false;
}

bool HostFileSystem::RemoveEmptyFolder(const std::string& path) const {
  return Nameable(path) && ::RemoveDirectoryW(WidePath(path).c_str()) != 0;
}

std::optional<std::int64_t> HostFileSystem::LastWriteTimeUnix(const std::string& path) const {
  const auto facts = Facts(path);
  if (!facts || facts->is_dir) return std::nullopt;
  return facts->mtime_unix;
}

std::string HostFileSystem::AbsolutePath(const std::string& path) const {
  if (LocalRootLength(path) != 0) return path;
  // The host's own rules for relative paths, including "\dir" (root of the
  // current drive) and "D:dir" (current folder of drive D:). They also turn
  // "/" into "\" and resolve "." and ".." steps.
  const std::wstring wide = path.empty() ? std::wstring(L".\\") : WidePath(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  std::string absolute = Utf8FromWide(full);
  if (path.empty() && (absolute.empty() || absolute.back() != kLocalSeparator))
    absolute += kLocalSeparator;
  return absolute;
}

std::optional<std::int64_t> HostFileSystem::FileSize(const std::string& path) const {
  const auto facts = Facts(path);
  if (!facts || facts->is_dir) return std::nullopt;
  return facts->size;
}

bool HostFileSystem::DeleteFile(const std::string& path) const {
  return Nameable(path) && ::DeleteFileW(WidePath(path).c_str()) != 0;
}

}  // namespace qftp::platform
