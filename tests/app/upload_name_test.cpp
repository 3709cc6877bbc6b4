// The names uploads are stored under: cleaning, the received extension and
// the numbered names of a clash.
#include "app/upload_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qftp::app {
namespace {

// Checks the string functions that name an upload against tables of literal cases. The extension
// taken from the received path comes back in lower case, the form the accepted list holds and a
// numbered name ends in, while cleaning keeps the name's own case.
TEST(UploadNameTest, CleanedNames) {
  const struct {
    std::string received;
    std::string stored;
  } cases[] = {
      {"./Report.PDF", "Report.PDF"}, {"/Report.PDF", "Report.PDF"}, {"./sub/f.txt", "sub/f.txt"},
      {"./sub/.x.txt", "sub/x.txt"},  {"/.x.txt", "x.txt"},          {"./a/./b.txt", "a/b.txt"},
      {"//a//b.txt", "a/b.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanUploadName(c.received), c.stored) << c.received;
}

TEST(UploadNameTest, ExtensionOfTheReceivedPath) {
  // The result runs from the last dot, and a slash does not stop it: the last dot of "./noext" is
  // the one in "./", so the whole path returns. A backslash or colon after that dot gives an empty
  // string instead.
  const struct {
    std::string received;
    std::string extension;
  } cases[] = {
      {"./Report.PDF", ".pdf"}, {"./a.JpEg", ".jpeg"}, {"./noext", "./noext"},
      {"./a.b\\c", ""},         {"./a.b:c", ""},       {"./d.pdf/x", ".pdf/x"},
      {"./a.pdf.exe", ".exe"},  {"./trailing.", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(ReceivedExtension(c.received), c.extension) << c.received;
}

TEST(UploadNameTest, AcceptedExtensionsAreExactlyTheList) {
  for (const char* accepted : {".pdf", ".tif", ".jpg", ".jpeg", ".tiff", ".csv", ".hps", ".doc",
                               ".rtf", ".xls", ".txt", ".ppt", ".xml"}) {
    EXPECT_TRUE(IsAcceptedExtension(accepted)) << accepted;
  }
  // ".PDF" is refused because case counts here; ReceivedExtension gives ".pdf" for such a name.
  for (const char* refused : {"", ".", ".exe", ".PDF", "pdf", ".pdf/x", ".docx", ".htm"}) {
    EXPECT_FALSE(IsAcceptedExtension(refused)) << refused;
  }
}

TEST(UploadNameTest, NumberedNames) {
  // A dot in a folder name does not start an extension, so "v1.0/report" gives "v1.0/report(1)",
  // and an extension that holds a slash is left out.
  const struct {
    std::string stored;
    int number;
    std::string extension;
    std::string numbered;
  } cases[] = {
      {"Report.PDF", 1, ".pdf", "Report(1).pdf"},
      {"Report.PDF", 2, ".pdf", "Report(2).pdf"},
      {"sub/a.txt", 12, ".txt", "sub/a(12).txt"},
      {"v1.0/report", 1, "", "v1.0/report(1)"},
      {"noext", 3, "", "noext(3)"},
      {"noext", 1, "./noext", "noext(1)"},
      {"sub.d/noext", 1, ".d/noext", "sub.d/noext(1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberedName(c.stored, c.number, c.extension), c.numbered) << c.stored;
  }
}

}  // namespace
}  // namespace qftp::app
