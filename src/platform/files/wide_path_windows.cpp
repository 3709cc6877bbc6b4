/*
 * Converts first and replaces afterwards, one UTF-16 unit for another, so the length stays
 * unchanged.
 */
#include <algorithm>

#include "platform/files/text_encoding.h"
#include "platform/files/wide_path.h"

namespace qftp::platform {

std::wstring WidePath(std::string_view path) {
  std::wstring wide = WideFromUtf8(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

}  // namespace qftp::platform
