// UTF-8 inside, UTF-16 towards Windows: conversions both ways, and the
// collation and environment reads that depend on them.
#include "platform/files/text_encoding.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/files/collation.h"
#include "platform/process/environment.h"

namespace qftp::platform {
namespace {

TEST(WindowsTextEncodingTest, RoundTripsEveryPlane) {
  const struct {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"plain.txt", L"plain.txt"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       L"Gr\u00FC\u00DF"
       L"e"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the BMP: a surrogate pair
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideFromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf8FromWide(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(WindowsTextEncodingTest, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(WideFromUtf8("a\xFF"
                         "b"),
            L"a\uFFFD"
            L"b");
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a\xD800"
                                      L"b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(WindowsCollationTest, OrdersNamesAsTheUsersLocaleDoes) {
  EXPECT_FALSE(CollationIsByteOrder());
  EXPECT_LT(CollateNames("apple", "Banana"), 0) << "letters before case";
  EXPECT_GT(CollateNames("banana", "Apple"), 0);
  EXPECT_NE(CollateNames("a", "A"), 0) << "case still tells names apart";
  EXPECT_EQ(CollateNames("same", "same"), 0);
  EXPECT_LT(CollateNames("", "a"), 0);
}

TEST(WindowsEnvironmentTest, ReadsValuesInUtf8) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QFTP_TEST_VALUE",
                                        L"Gr\u00FC\u00DF"
                                        L"e"));
  EXPECT_EQ(EnvironmentValue("QFTP_TEST_VALUE"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QFTP_TEST_VALUE", nullptr));
  EXPECT_EQ(EnvironmentValue("QFTP_TEST_VALUE"), std::nullopt);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QFTP_TEST_VALUE", std::wstring(600, L'x').c_str()));
  EXPECT_EQ(EnvironmentValue("QFTP_TEST_VALUE"), std::string(600, 'x'));
  ::SetEnvironmentVariableW(L"QFTP_TEST_VALUE", nullptr);
}

}  // namespace
}  // namespace qftp::platform
