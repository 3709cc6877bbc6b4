#include "listing/list_paths.h"

namespace qftp {
namespace {

// Position of the last "/" or "\\", or npos. One backward pass: a listing
// asks this several times for every entry.
std::size_t LastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/' || path[i - 1] == '\\') return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view FinalComponent(std::string_view path) {
  const std::size_t last = LastSeparator(path);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string_view ParentPath(std::string_view path) {
  const std::size_t last = LastSeparator(path);
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last);
}

std::string_view StripLeadingSeparators(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.starts_with('\\')) path.remove_prefix(1);
  return path;
}

bool IsDotName(std::string_view path) {
  const std::string_view last = FinalComponent(StripLeadingSeparators(path));
  return last == "." || last == "..";
}

}  // namespace qftp
