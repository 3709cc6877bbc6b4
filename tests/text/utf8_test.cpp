/*
 * Checks the UTF-8 validator in two ways. One test walks the whole range up to U+10FFFF and builds
 * each sequence with a local encoder, so the expected answer does not come from the validator
 * itself; it also cuts each multi-byte sequence short. The other runs a table of fixed byte
 * strings, most of them forms that the encoder cannot produce.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace qftp {
namespace {

// The shortest encoding of `code`, surrogates included (which UTF-8
// forbids), written at `out`; returns its length.
std::size_t Encode(std::uint32_t code, char* out) {
  // Captures `out` by reference, so each call moves the pointer on and the order of the calls is
  // the order of the bytes.
  auto put = [&out](std::uint32_t byte) { *out++ = static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
    return 1;
  }
  if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    // U+20AC gives E2 82 AC: 2 in the lead byte, then 0x02 and 0x2C as six-bit groups.
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
    return 3;
  }
  put(0xF0 | (code >> 18));
  put(0x80 | ((code >> 12) & 0x3F));
  put(0x80 | ((code >> 6) & 0x3F));
  put(0x80 | (code & 0x3F));
  return 4;
}

TEST(Utf8Test, EveryScalarValueIsValidAndEverySurrogateIsNot) {
  for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
    // "a", the encoding, "z": the sequence between other text.
    char text[6] = {'a'};
    const std::size_t length = Encode(code, text + 1);
    // After a four-byte sequence this is text[5], the last element. Nothing terminates the text,
    // so the views below need explicit lengths.
    text[1 + length] = 'z';
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Valid and surrogate must differ, so equality is the failure. FAIL leaves the test at the
    // first bad code.
    if (IsValidUtf8(std::string_view(text, length + 2)) == surrogate) {
      FAIL() << std::hex << "U+" << code;
    }
    // A sequence cut short is never valid, at the end or before more text.
    for (std::size_t kept = 1; kept < length; ++kept) {
      char cut[6] = {};
      std::copy(text, text + 1 + kept, cut);
      cut[1 + kept] = 'z';
      if (IsValidUtf8(std::string_view(cut, 1 + kept)) ||
          IsValidUtf8(std::string_view(cut, 2 + kept))) {
        FAIL() << std::hex << "U+" << code << " cut to " << kept << " bytes";
      }
    }
  }
}

TEST(Utf8Test, RefusesWhatOtherEncodingsAndBrokenTextLookLike) {
  // Some literals are split because a hex escape swallows each hex digit after it: \x9F followed
  // by "e" would read as one escape.
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "report 2024.pdf", true},
      {"German",
       "Gr\xC3\xB6\xC3\x9F"
       "e.pdf",
       true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true},
      {"Latin-1 name",
       "Gr\xF6\xDF"
       "e.pdf",
       false},
      {"Windows-1252 quote", "\x93quoted\x94", false},
      {"Shift-JIS", "\x93\xFA\x96\x7B", false},
      {"stray continuation", "a\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"C1 lead", "\xC1\xBF", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"lead before ASCII",
       "\xC3"
       "A",
       false},
      {"surrogate pair as two", "\xED\xA0\xBD\xED\xB8\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

}  // namespace
}  // namespace qftp
