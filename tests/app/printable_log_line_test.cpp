// Cleaning of client-chosen text in log lines: what could split, forge or
// reorder a line becomes "?", ordinary text in any script stays as it is.
#include "app/printable_log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qftp::app {
namespace {

struct CleaningCase {
  const char* name;
  // A std::string because the C0 case holds a NUL byte; it is built with its length, 13, since a
  // plain literal would end after the "c".
  std::string line;
  std::string shown;
};

// Bytes 0x80 to 0x9F are replaced only outside a well-formed character: 0x97 survives inside e6 97
// a5, but the cut-off e2 80 keeps e2 and loses 80. The cases that stay, such as U+2027, U+202F,
// U+2065 and U+206A, sit right beside the replaced ranges and pin their edges.
TEST(PrintableLogLineTest, ReplacesWhatCouldSplitOrReorderALine) {
  // A hex escape takes in every hex digit after it, so literals are split where a character like
  // "b", "e" or "2" follows; joined, "\x7f" and "b" would read as one escape.
  const std::vector<CleaningCase> cases = {
      {"plain ASCII", "File saved: ./a b.txt", "File saved: ./a b.txt"},
      {"empty", "", ""},
      {"C0 controls", std::string("a\r\nb\tc\0d\x1b[2Je", 13), "a??b?c?d?[2Je"},
      {"DEL",
       "a\x7f"
       "b",
       "a?b"},
      {"umlaut",
       "Gr\xc3\xbc\xc3\x9f"
       "e.txt",
       "Gr\xc3\xbc\xc3\x9f"
       "e.txt"},
      {"Japanese", "\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
      {"emoji (four bytes)", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"no-break space U+00A0 stays",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"U+0080 (C1, UTF-8)",
       "a\xc2\x80"
       "b",
       "a?b"},
      {"U+0085 next line (C1, UTF-8)",
       "a\xc2\x85"
       "b",
       "a?b"},
      {"U+009B CSI (C1, UTF-8)",
       "a\xc2\x9b"
       "2Jb",
       "a?2Jb"},
      {"U+009F (C1, UTF-8)",
       "a\xc2\x9f"
       "b",
       "a?b"},
      {"lone C1 byte 0x85",
       "a\x85"
       "b",
       "a?b"},
      {"lone C1 byte 0x9B",
       "a\x9b"
       "2J",
       "a?2J"},
      {"lone C1 bytes 0x80 and 0x9F", "\x80\x9f", "??"},
      {"Latin-1 byte 0xE9 stays", "caf\xe9", "caf\xe9"},
      {"Latin-1 byte 0xFC before C1 byte", "\xfc\x85", "\xfc?"},
      {"overlong NUL: lead stays, C1 byte goes",
       "a\xc0\x80"
       "b",
       "a\xc0?b"},
      {"truncated sequence", "a\xe2\x80", "a\xe2?"},
      {"line separator U+2028",
       "a\xe2\x80\xa8"
       "b",
       "a?b"},
      {"paragraph separator U+2029",
       "a\xe2\x80\xa9"
       "b",
       "a?b"},
      {"LRE U+202A",
       "a\xe2\x80\xaa"
       "b",
       "a?b"},
      {"RLO U+202E",
       "evil\xe2\x80\xae"
       "txt.exe",
       "evil?txt.exe"},
      {"LRI U+2066",
       "a\xe2\x81\xa6"
       "b",
       "a?b"},
      {"PDI U+2069",
       "a\xe2\x81\xa9"
       "b",
       "a?b"},
      {"U+2027 stays",
       "a\xe2\x80\xa7"
       "b",
       "a\xe2\x80\xa7"
       "b"},
      {"U+202F stays",
       "a\xe2\x80\xaf"
       "b",
       "a\xe2\x80\xaf"
       "b"},
      {"U+2065 stays",
       "a\xe2\x81\xa5"
       "b",
       "a\xe2\x81\xa5"
       "b"},
      {"U+206A stays",
       "a\xe2\x81\xaa"
       "b",
       "a\xe2\x81\xaa"
       "b"},
      {"mixed", "\xe6\x97\xa5\xe2\x80\xae\xc3\xbc\n", "\xe6\x97\xa5?\xc3\xbc?"},
  };
  for (const CleaningCase& c : cases) {
    // The name identifies a failing case, as many lines differ only in bytes that do not print.
    EXPECT_EQ(PrintableLogLine(c.line), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace qftp::app
