#include "app/local_path.h"

#include <algorithm>
#include <vector>

#include "platform/files/local_paths.h"
#include "text/replace.h"

namespace qftp {

namespace {

using platform::IsLocalSeparator;
using platform::kLocalSeparator;

// Calls `visit` with each segment of `path` between the host's separators,
// empty ones included.
template <typename Visit>
void ForEachSegment(std::string_view path, Visit visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsLocalSeparator(path[i])) {
      visit(path.substr(start, i - start));
      start = i + 1;
    }
  }
}

// The fixed beginning of an absolute path with its separators in one
// spelling, so that "C:/" and "C:\" name the same root.
std::string RootOf(std::string_view path) {
  std::string root(path.substr(0, platform::LocalRootLength(path)));
  std::replace_if(root.begin(), root.end(), IsLocalSeparator, kLocalSeparator);
  return root;
}

bool HasParentSegment(std::string_view path) {
  bool found = false;
  ForEachSegment(path, [&](std::string_view segment) { found = found || segment == ".."; });
  return found;
}

// The segments of an absolute path below its root with "." and empty
// segments dropped and ".." applied; nullopt when the path is relative or
// climbs above its root.
std::optional<std::vector<std::string_view>> NormalSegments(std::string_view path) {
  const std::size_t root_length = platform::LocalRootLength(path);
  if (root_length == 0) return std::nullopt;
  std::vector<std::string_view> segments;
  bool above_top = false;
  ForEachSegment(path.substr(root_length), [&](std::string_view segment) {
    if (segment.empty() || segment == ".") return;
    if (segment == "..") {
      if (segments.empty()) {
        above_top = true;
      } else {
        segments.pop_back();
      }
      return;
    }
    segments.push_back(segment);
  });
  if (above_top) return std::nullopt;
  return segments;
}

}  // namespace

std::string ToLocalPath(std::string_view path) {
  std::string local = ReplaceAll(path, "./", "/");
  local = ReplaceAll(local, "//", "/");
  local = ReplaceAll(local, "//", "/");
  if (!local.empty() && local.front() == '/') local.erase(0, 1);
  std::replace(local.begin(), local.end(), '/', kLocalSeparator);
  return local;
}

std::string FtpPathOf(std::string_view relative) {
  std::string path = "/";
  ForEachSegment(relative, [&](std::string_view segment) {
    if (segment.empty()) return;
    if (path.size() > 1) path += '/';
    path += segment;
  });
  return path;
}

std::optional<std::string> JoinUnderRoot(std::string_view root, std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos || HasParentSegment(relative) ||
      relative.find_first_of(platform::kLocalNameForbidden) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string full(root);
  if (full.empty() || !IsLocalSeparator(full.back())) full += kLocalSeparator;
  const std::size_t relative_start = full.size();
  full += relative;
  std::replace_if(full.begin() + static_cast<std::ptrdiff_t>(relative_start), full.end(),
                  IsLocalSeparator, kLocalSeparator);
  if (!IsInsideRoot(root, full)) return std::nullopt;
  return full;
}

std::optional<std::string> MapToStorage(std::string_view root, std::string_view processed_path) {
  return JoinUnderRoot(root, ToLocalPath(processed_path));
}

bool IsInsideRoot(std::string_view root, std::string_view full) {
  const auto root_segments = NormalSegments(root);
  const auto full_segments = NormalSegments(full);
  if (!root_segments || !full_segments || full_segments->size() < root_segments->size() ||
      RootOf(root) != RootOf(full)) {
    return false;
  }
  for (std::size_t i = 0; i < root_segments->size(); ++i) {
    if ((*root_segments)[i] != (*full_segments)[i]) return false;
  }
  return true;
}

}  // namespace qftp
