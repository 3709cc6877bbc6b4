/*
 * Copies a line while replacing what could disturb its display. ASCII bytes are judged directly;
 * from 0x80 up, DecodeAt tries to read one UTF-8 sequence and IsHidingCharacter judges its code
 * point. A byte that starts no valid sequence is handled alone, and scanning resumes at the very
 * next byte.
 */
#include "app/printable_log_line.h"

#include <cstddef>
#include <cstdint>

namespace qftp::app {

namespace {

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0: no well-formed sequence starts here
};

// The well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates,
// nothing above U+10FFFF).
Decoded DecodeAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and is refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

bool IsHidingCharacter(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PrintableLogLine(const std::string& line) {
  std::string shown;
  shown.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    const auto byte = static_cast<std::uint8_t>(line[at]);
    if (byte < 0x80) {
      shown += (byte < 0x20 || byte == 0x7F) ? '?' : line[at];
      ++at;
      continue;
    }
    const Decoded decoded = DecodeAt(line, at);
    if (decoded.length == 0) {
      shown += (byte <= 0x9F) ? '?' : line[at];
      ++at;
      continue;
    }
    if (IsHidingCharacter(decoded.code_point)) {
      shown += '?';
    } else {
      shown.append(line, at, decoded.length);
    }
    at += decoded.length;
  }
  return shown;
}

}  // namespace qftp::app
