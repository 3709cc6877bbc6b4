#include "app/upload_name.h"

#include <algorithm>
#include <array>

#include "app/local_path.h"
#include "text/ascii.h"
#include "text/replace.h"

namespace qftp::app {

namespace {

// Where the extension of `name` starts, or npos: the last "." that none of
// `stops` follows.
std::size_t ExtensionStart(std::string_view name, std::string_view stops) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  return name.find_first_of(stops, dot) == std::string_view::npos ? dot : std::string_view::npos;
}

}  // namespace

std::string CleanUploadName(std::string_view received) {
  const std::string no_dot_after_slash = ReplaceAll(received, "/.", "/");
  return ToLocalPath(ReplaceAll(no_dot_after_slash, "./", "/"));
}

std::string ReceivedExtension(std::string_view received) {
  const std::size_t start = ExtensionStart(received, "\\:");
  return start == std::string_view::npos ? std::string() : LowerCase(received.substr(start));
}

bool IsAcceptedExtension(std::string_view extension) {
  static constexpr std::array<std::string_view, 13> kAccepted = {
      ".pdf", ".tif", ".jpg", ".jpeg", ".tiff", ".csv", ".hps",
      ".doc", ".rtf", ".xls", ".txt",  ".ppt",  ".xml"};
  return std::find(kAccepted.begin(), kAccepted.end(), extension) != kAccepted.end();
}

std::string NumberedName(std::string_view stored_name, int number, std::string_view extension) {
  // The stored name is a local path: its folder separator ends an extension.
  const std::size_t start = ExtensionStart(stored_name, "/\\:");
  const std::string_view base =
      start == std::string_view::npos ? stored_name : stored_name.substr(0, start);
  // The received-path rule lets an extension run over a "/" ("./noext" has
  // the extension "./noext"); such text names no extension of a file, and
  // appending it would point into a folder that does not exist.
  const std::string_view suffix =
      extension.find('/') == std::string_view::npos ? extension : std::string_view();
  return std::string(base) + "(" + std::to_string(number) + ")" + std::string(suffix);
}

}  // namespace qftp::app
