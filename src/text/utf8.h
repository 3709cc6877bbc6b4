// Names travel as UTF-8 on the wire on every host; this tells well-formed
// UTF-8 from bytes in some other encoding.
#pragma once

#include <string_view>

namespace qftp {

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no UTF-16 surrogates, nothing above U+10FFFF.
// The empty text is.
bool IsValidUtf8(std::string_view text);

}  // namespace qftp
