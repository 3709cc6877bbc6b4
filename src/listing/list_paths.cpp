#include "listing/list_paths.h"

namespace qftp {
namespace {

constexpr std::string_view kSeparators = "/\\";

}  // namespace

std::string_view FinalComponent(std::string_view path) {
  const std::size_t last = path.find_last_of(kSeparators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string_view ParentPath(std::string_view path) {
  const std::size_t last = path.find_last_of(kSeparators);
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
