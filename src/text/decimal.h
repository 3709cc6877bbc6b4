// Decimal numbers in command arguments and settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qftp {

// `text` read whole as a decimal integer with an optional "+" or "-" in
// front; nullopt for anything else (empty text, other characters, a value
// beyond 64 bits).
std::optional<std::int64_t> ParseDecimalInteger(std::string_view text);

// `text` read whole as a count: digits only, no sign, no blanks; nullopt for
// anything else (empty text, a value beyond 64 bits). Settings and options
// take only these, so that nothing about a value has to be guessed.
std::optional<std::uint64_t> ParseDigits(std::string_view text);

// ParseDigits for a file size or offset: also nullopt beyond what a signed
// 64-bit offset holds.
std::optional<std::int64_t> ParseOffset(std::string_view text);

}  // namespace qftp
