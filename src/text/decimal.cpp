/*
 * Reads a whole string as one base-10 integer through std::from_chars, which skips no blanks;
 * empty text, leftover characters or overflow give nullopt.
 */
#include "text/decimal.h"

#include <charconv>
#include <limits>

namespace qftp {

std::optional<std::int64_t> ParseDecimalInteger(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so "+5" is cut to "5" here; a lone "+" becomes
  // empty and is refused below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ParseDigits(std::string_view text) {
  // An unsigned reading takes no sign of either kind.
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseOffset(std::string_view text) {
  const std::optional<std::uint64_t> value = ParseDigits(text);
  // ParseDigits also accepts 9223372036854775808 and above, which the signed result cannot hold.
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace qftp
