// How the host spells paths of its own file system: the storage side's
// folder separator, and where an absolute path's fixed beginning ends.
// Clients always see "/" paths; these rules apply once a path is local.
#pragma once

#include <cstddef>
#include <string_view>

namespace qftp::platform {

#ifdef _WIN32
inline constexpr char kLocalSeparator = '\\';
// The host reads "/" as a separator too, so a name never may hold one.
constexpr bool IsLocalSeparator(char c) {
  return c == '\\' || c == '/';
}
// A colon in a name selects a drive or a stream of another file.
inline constexpr std::string_view kLocalNameForbidden = ":";
// Settings are looked for beside the program only.
inline constexpr bool kSearchesSharedSettingsFolders = false;
#else
inline constexpr char kLocalSeparator = '/';
constexpr bool IsLocalSeparator(char c) {
  return c == '/';
}
inline constexpr std::string_view kLocalNameForbidden = "";
// Beside the program, then the user's and the system's settings folders.
inline constexpr bool kSearchesSharedSettingsFolders = true;
#endif

// Length of the fixed beginning of an absolute local path ("/" on Linux;
// "C:\" or "\\server\share\" on Windows); 0 for a relative path.
inline std::size_t LocalRootLength(std::string_view path) {
#ifdef _WIN32
  const auto separator_at = [&](std::size_t i) {
    return i < path.size() && IsLocalSeparator(path[i]);
  };
  if (path.size() >= 3 && path[1] == ':' && separator_at(2)) return 3;
  if (separator_at(0) && separator_at(1)) {
    // \\server\share\ : the server and share names belong to the root.
    std::size_t i = 2;
    for (int names = 0; names < 2; ++names) {
      while (i < path.size() && !IsLocalSeparator(path[i])) ++i;
      if (i < path.size()) ++i;
    }
    return i;
  }
  return 0;
#else
  return !path.empty() && path.front() == '/' ? 1 : 0;
#endif
}

}  // namespace qftp::platform
