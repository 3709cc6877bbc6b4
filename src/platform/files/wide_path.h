// Local paths towards Windows' wide API: the program's UTF-8 paths may use
// "/" or "\" as separator; Windows is handed "\" only, so that every call
// (and the "\\?\" forms some calls hand back) sees one spelling.
#pragma once

#include <string>
#include <string_view>

namespace qftp::platform {

// `path` in UTF-16 with every "/" turned into "\".
std::wstring WidePath(std::string_view path);

}  // namespace qftp::platform
