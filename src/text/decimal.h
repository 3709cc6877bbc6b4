// Decimal numbers in command arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qftp {

// `text` read whole as a decimal integer with an optional "+" or "-" in
// front; nullopt for anything else (empty text, other characters, a value
// beyond 64 bits).
std::optional<std::int64_t> ParseDecimalInteger(std::string_view text);

}  // namespace qftp
