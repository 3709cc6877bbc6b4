/*
 * Checks a store that keeps listing lines in one run of bytes, each followed by CR LF, and hands
 * them back singly, as strings or as a byte range. The expected bytes are built alongside the
 * lines, so every view is compared with the same input.
 */
#include "listing/listing_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qftp {
namespace {

TEST(ListingLinesTest, LinesKeepTheirBytesAndEndsAreRecordedNotSearched) {
  // Line ends inside a line (a host name may hold them) and empty lines must
  // not shift the lines apart.
  const std::vector<std::string> cases = {"plain", "", "cr\rlf\nboth\r\n", "\r\n", "last"};
  TListingLines lines;
  std::string bytes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i % 2 == 0) {
      lines.push_back(cases[i]);
    } else {
      lines.AddLine([&](std::string& text) { text += cases[i]; });
    }
    bytes += cases[i] + "\r\n";
  }
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines.Bytes(), bytes);
  EXPECT_EQ(lines.ToStrings(), cases);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i]) << i;

  struct Range {
    std::size_t first, last;
    std::string want;
  };
  // Ranges include first and exclude last: {1, 3} is the empty line and the one with inner line
  // ends, each with its own CR LF.
  const std::vector<Range> ranges = {
      {0, 0, ""},
      {0, 1, "plain\r\n"},
      {1, 3, "\r\ncr\rlf\nboth\r\n\r\n"},
      {3, 5, "\r\n\r\nlast\r\n"},
      {5, 5, ""},
      {0, 5, bytes},
  };
  for (const Range& r : ranges) {
    EXPECT_EQ(lines.Bytes(r.first, r.last), r.want) << r.first << "-" << r.last;
  }

  lines.clear();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.Bytes(), "");
}

}  // namespace
}  // namespace qftp
