// Names are UTF-8 inside the program and UTF-16 towards Windows' wide API.
// Invalid input never fails a conversion: bad sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qftp::platform {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace qftp::platform
