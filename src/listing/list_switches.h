// How a listing command's argument is read: an optional switch word ahead of
// the path, and the listing options taken from it.
#pragma once

#include <string>
#include <string_view>

namespace qftp {

struct TListArgument {
  std::string SwitchWord;  // leading "-" included; "" when none
  std::string PathText;
};

// A text beginning with "-" starts with a switch word, which ends at the
// first blank; the path is what follows that blank. Any other text is all
// path: "docs -l" names a folder called that.
TListArgument SplitListArgument(std::string_view text);

// The listing options of `switch_word`, case-sensitive, a letter counting
// wherever it stands: "l" always; "a" and then "T" only when Unix listing
// options are allowed. Every other letter is ignored.
std::string ListingSwitches(std::string_view switch_word, bool unix_options_allowed);

}  // namespace qftp
