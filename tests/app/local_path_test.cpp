// Mapping processed paths onto the storage root: the mapping steps, the
// joins that refuse what could leave the root, the lexical containment
// check, and hostile client arguments carried all the way from the command
// argument to the local path.
#include "app/local_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/path_processing.h"

namespace qftp {
namespace {

// Fixed tables pin the exact results of the mapping, the containment check and the join. Two
// sweeps then resolve client arguments against several current directories and judge every
// processed form: ProcessedForms builds the forms and ExpectStaysInsideRoot joins them to kRoot
// and inspects the result. kRoot ends in a slash, so the part after the root can be cut off at
// kRoot.size().
const std::string kRoot = "/srv/ftp root/";

// The result is relative, ready to be appended to a root that ends in a slash. Both "/" and ""
// become "", which stands for the root itself, while a final "." with no slash after it stays.
TEST(ToLocalPathTest, MapsProcessedPaths) {
  struct Case {
    std::string processed;
    std::string local;
  };
  const Case cases[] = {
      {"./sub", "sub"},
      {"/sub/f.txt", "sub/f.txt"},
      {"./a/./b", "a/b"},
      {"/", ""},
      {".", "."},
      {"", ""},
      {"./", ""},
      {"/.", "."},
      {"/a/", "a/"},
      {"/a/.", "a/."},
      {"/a/./f.txt", "a/f.txt"},
      {"sub", "sub"},
      // "./" is replaced wherever it stands, also at the end of a name.
      {"/x./y", "x/y"},
      {"/x../y", "x./y"},
      // Up to four separators collapse to one; the leading one goes.
      {"/./././x", "x"},
      {"/./././././x", "/x"},
      {"//x", "x"},
      // Backslashes are name characters on this host.
      {"/a\\b", "a\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLocalPath(c.processed), c.local) << "processed=" << c.processed;
  }
}

// Containment goes by whole segments: "/srvx/a" begins with the text "/srv" and is still outside,
// and "..x" and "..." are ordinary names. Parent steps are worked out on the text, so
// "/srv/a/../b" counts as "/srv/b" and passes, while "/srv/a/../../x" counts as "/x" and fails. A
// relative root contains nothing, not even "srv/a" under "srv/".
TEST(IsInsideRootTest, JudgesOnNormalisedText) {
  struct Case {
    std::string root;
    std::string full;
    bool inside;
  };
  const Case cases[] = {
      {"/srv/", "/srv/", true},
      {"/srv/", "/srv", true},
      {"/srv", "/srv/a", true},
      {"/srv/", "/srv//a/./b", true},
      {"/srv/", "/srv/a/../b", true},
      {"/srv/", "/srv/a/..", true},
      {"/srv/", "/srv/..", false},
      {"/srv/", "/srv/a/../../x", false},
      {"/srv/", "/srvx/a", false},
      {"/srv/", "/", false},
      {"/srv/", "/../srv/a", false},
      {"/srv/", "srv/a", false},
      {"srv/", "srv/a", false},
      {"/srv/./data/", "/srv/data/a", true},
      {"/srv/x/../data/", "/srv/data/a", true},
      {"/", "/anything", true},
      {"/srv/", "/srv/..x", true},
      {"/srv/", "/srv/...", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInsideRoot(c.root, c.full), c.inside) << "root=" << c.root << " full=" << c.full;
  }
}

// The join is stricter than IsInsideRoot: "a/../b" would end inside the root but is refused for
// its ".." segment, as are a NUL byte and a root that is not absolute. Accepted text is appended
// untidied, so "/sub" leaves a double slash, and a separator is added only where the root lacks
// one.
TEST(JoinUnderRootTest, AppendsOrRefuses) {
  struct Case {
    std::string root;
    std::string relative;
    std::optional<std::string> full;
  };
  // The NUL rows give their length, because a string built from the bare literal would end at the
  // NUL and test a harmless "f".
  const Case cases[] = {
      {kRoot, "", kRoot},
      {kRoot, "sub/f.txt", kRoot + "sub/f.txt"},
      {kRoot, "./sub", kRoot + "./sub"},
      {kRoot, "/sub", kRoot + "/sub"},
      {kRoot, ".", kRoot + "."},
      {kRoot, "..x", kRoot + "..x"},
      {"/srv", "a", "/srv/a"},
      {kRoot, "..", std::nullopt},
      {kRoot, "../x", std::nullopt},
      {kRoot, "a/..", std::nullopt},
      {kRoot, "a/../b", std::nullopt},
      {kRoot, "a//../b", std::nullopt},
      {kRoot, std::string("a\0/../..", 8), std::nullopt},
      {kRoot, std::string("f\0", 2), std::nullopt},
      {"relative/", "a", std::nullopt},
      {"", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinUnderRoot(c.root, c.relative), c.full)
        << "root=" << c.root << " relative=" << c.relative;
  }
  EXPECT_EQ(MapToStorage(kRoot, "./a/./b"), kRoot + "a/b");
  EXPECT_EQ(MapToStorage(kRoot, "/"), kRoot);
}

// The path every directory or file command hands its event under the rules
// in force (CWD also cleans separators; both pipelines are covered).
std::vector<std::string> ProcessedForms(std::string_view current, std::string_view arg) {
  constexpr TFTPPathProcessing rule = TFTPPathProcessing::ftpOSDependent;
  const std::string stripped = StripTrailingSeparator(rule, arg);
  // Stripping and cleaning can each change where segments begin and end, so each stage's result is
  // judged on its own.
  return {ResolvePath(rule, current, arg), ResolvePath(rule, current, stripped),
          CleanSeparators(ResolvePath(rule, current, stripped))};
}

// Compares whole segments between slashes, so "a/../b" is caught at its second segment while "..x"
// and "a..b" are not. A backslash does not separate.
bool HasParentSegment(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    // After a trailing slash, start equals the size; substr then gives an empty last segment
    // instead of throwing.
    start = end + 1;
  }
}

// Checks the local path of `processed`, mapped and used unmapped (the change
// directory and list handlers append the processed path as it is): either
// refused, or the root followed by a relative part without ".." segments.
void ExpectStaysInsideRoot(std::string_view processed, const std::string& trace) {
  for (const std::optional<std::string>& full :
       {MapToStorage(kRoot, processed), JoinUnderRoot(kRoot, processed)}) {
    // A refused join counts as contained, so this helper alone cannot notice a join that refuses
    // everything.
    if (!full) continue;
    // This must come before the cut below, which would throw on a path shorter than the root. A
    // failed ASSERT leaves only this helper, and the caller's sweep goes on.
    ASSERT_EQ(full->substr(0, kRoot.size()), kRoot) << trace;
    ASSERT_FALSE(HasParentSegment(std::string_view(*full).substr(kRoot.size()))) << trace;
    ASSERT_TRUE(IsInsideRoot(kRoot, *full)) << trace;
  }
}

const char* const kCurrentDirectories[] = {"/", ".", "", "./sub", "/a/b"};

std::vector<std::string> HostileArguments() {
  std::vector<std::string> args = {"..",
                                   "../..",
                                   "../../etc/passwd",
                                   "..x",
                                   "..x/..y/..z",
                                   "...",
                                   "....",
                                   "...../x",
                                   "./..",
                                   "./../..",
                                   "./../../x",
                                   ".\\..",
                                   "..\\..\\x",
                                   "\\..\\..\\x",
                                   "/../../x",
                                   "//..//..//x",
                                   "a/../../..",
                                   "sub/../..",
                                   "x/.../y",
                                   "./.",
                                   "/./../",
                                   ". ./x",
                                   "..;/x",
                                   "%2e%2e/x",
                                   "~/x",
                                   "\\\\server\\share",
                                   "C:\\x",
                                   "/./././././../x",
                                   "x../../..",
                                   "\x01..\x1f/../..",
                                   "\n../..",
                                   "..\n/..",
                                   "\xc3\xbc/../../..",
                                   "\xfc../..",
                                   "..\xff/../x",
                                   std::string("a\0/../../x", 10),
                                   std::string("..\0..", 5)};
  std::string climb;
  // Far more parent steps than any of the current directories has levels.
  for (int i = 0; i < 2000; ++i) climb += "../";
  args.push_back(climb + "x");
  args.push_back(std::string(5000, '/') + "..");
  args.push_back(std::string(5000, '.'));
  std::string dots_and_slashes;
  for (int i = 0; i < 1000; ++i) dots_and_slashes += "./";
  args.push_back(dots_and_slashes + "../x");
  return args;
}

TEST(StorageContainmentTest, HostileArgumentsStayInsideTheRoot) {
  for (const std::string& arg : HostileArguments()) {
    for (const char* current : kCurrentDirectories) {
      for (const std::string& processed : ProcessedForms(current, arg)) {
        ExpectStaysInsideRoot(processed, "current=" + std::string(current) + " arg=" + arg +
                                             " processed=" + processed);
      }
    }
  }
}

TEST(StorageContainmentTest, EveryShortArgumentStaysInsideTheRoot) {
  std::vector<std::string> all{""};
  // Each round extends just the strings of the previous length, those from begin up to end. Length
  // 1 turns "" into 4 strings, length 2 adds 16, and after length 6 there are 5,461.
  for (std::size_t begin = 0, length = 1; length <= 6; ++length) {
    const std::size_t end = all.size();
    for (std::size_t i = begin; i < end; ++i) {
      // Indexing stays valid when push_back reallocates; an iterator or reference into the vector
      // would not.
      for (const char c : std::string_view("./\\a")) all.push_back(all[i] + c);
    }
    begin = end;
  }
  for (const std::string& arg : all) {
    for (const char* current : kCurrentDirectories) {
      for (const std::string& processed : ProcessedForms(current, arg)) {
        // Processed paths never need refusing: the joins accept all of them.
        ASSERT_TRUE(MapToStorage(kRoot, processed).has_value()) << processed;
        // Without these two checks, a join that refused every path would pass the sweep, since the
        // helper skips refusals.
        ASSERT_TRUE(JoinUnderRoot(kRoot, processed).has_value()) << processed;
        ExpectStaysInsideRoot(processed, "current=" + std::string(current) + " arg=" + arg);
      }
    }
  }
}

}  // namespace
}  // namespace qftp
