#include "app/local_path.h"

#include <vector>

#include "text/replace.h"

namespace qftp {

namespace {

// Calls `visit` with each "/"-separated segment of `path`, empty ones included.
template <typename Visit>
void ForEachSegment(std::string_view path, Visit visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    visit(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

bool HasParentSegment(std::string_view path) {
  bool found = false;
  ForEachSegment(path, [&](std::string_view segment) { found = found || segment == ".."; });
  return found;
}

// The segments of an absolute path with "." and empty segments dropped and
// ".." applied; nullopt when the path is relative or climbs above "/".
std::optional<std::vector<std::string_view>> NormalSegments(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  bool above_top = false;
  ForEachSegment(path.substr(1), [&](std::string_view segment) {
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
  return local;
}

std::optional<std::string> JoinUnderRoot(std::string_view root, std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos || HasParentSegment(relative)) {
    return std::nullopt;
  }
  std::string full(root);
  if (full.empty() || full.back() != '/') full += '/';
  full += relative;
  if (!IsInsideRoot(root, full)) return std::nullopt;
  return full;
}

std::optional<std::string> MapToStorage(std::string_view root, std::string_view processed_path) {
  return JoinUnderRoot(root, ToLocalPath(processed_path));
}

bool IsInsideRoot(std::string_view root, std::string_view full) {
  const auto root_segments = NormalSegments(root);
  const auto full_segments = NormalSegments(full);
  if (!root_segments || !full_segments || full_segments->size() < root_segments->size()) {
    return false;
  }
  for (std::size_t i = 0; i < root_segments->size(); ++i) {
    if ((*root_segments)[i] != (*full_segments)[i]) return false;
  }
  return true;
}

}  // namespace qftp
