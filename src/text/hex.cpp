/*
 * Both public functions share one loop that looks up each byte's high, then low four bits in a
 * digit string.
 */
#include "text/hex.h"

namespace qftp {
namespace {

std::string HexPairs(std::span<const unsigned char> bytes, const char* digits, char separator) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const unsigned char byte : bytes) {
    // The emptiness test skips the first pair, so separators stand only between pairs.
    if (separator != '\0' && !text.empty()) text += separator;
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

}  // namespace

std::string LowerHex(std::span<const unsigned char> bytes) {
  return HexPairs(bytes, "0123456789abcdef", '\0');
}

std::string ColonHex(std::span<const unsigned char> bytes) {
  return HexPairs(bytes, "0123456789ABCDEF", ':');
}

}  // namespace qftp
