/*
 * Runs one table of texts through two parsers, because their expected results differ: only
 * ParseDecimalInteger takes a sign, and only ParseDigits goes beyond INT64_MAX. A nullopt means
 * that the whole text is refused.
 */
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace qftp {
namespace {

struct DecimalCase {
  std::string_view text;
  std::optional<std::int64_t> integer;  // ParseDecimalInteger
  std::optional<std::uint64_t> digits;  // ParseDigits
};

TEST(DecimalTest, ReadsWholeTextsOnly) {
  // The last three rows sit at the limits: 2^63 - 1 suits both, 2^63 only the unsigned parser,
  // 2^64 neither.
  const DecimalCase cases[] = {
      {"0", 0, 0},
      {"0042", 42, 42},
      {"+7", 7, std::nullopt},
      {"-7", -7, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 7", std::nullopt, std::nullopt},
      {"7 ", std::nullopt, std::nullopt},
      {"7s", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551616", std::nullopt, std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDecimalInteger(c.text), c.integer);
    EXPECT_EQ(ParseDigits(c.text), c.digits);
  }
}

}  // namespace
}  // namespace qftp
