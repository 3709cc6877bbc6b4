// The program's listing of a real storage folder over a real data connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/reply_reader.h"

namespace qftp::test {
namespace {

constexpr const char* kLs = "125 Opening ASCII mode data connection for /bin/ls.\r\n";
constexpr const char* kNames = "125 Opening ASCII mode data connection for file list.\r\n";
constexpr const char* kFacts = "125 File status okay; about to open data connection.\r\n";
constexpr const char* kClosing = "226 Closing data connection.\r\n";

// The program's own list handler on a real folder: hidden entries stay out,
// blanks and non-ASCII bytes pass unchanged, folders show 512.
TEST(ProgramListingTest, RealFolderThroughTheStoragePolicy) {
  FormFixture form;
  const TempFolder& root = form.Root();
  root.WriteFile("readme.txt", std::string(1234, 'x'));
  root.WriteFile("my file \xC3\xA9.txt", "abc");
  root.WriteFile(".hidden", "h");
  root.WriteFile("docs/inner.txt", "i");
  // Noon UTC: the same calendar day in every zone of the host.
  const std::chrono::sys_seconds noon =
      std::chrono::sys_days{std::chrono::year{2021} / 7 / 2} + std::chrono::hours{12};
  for (const char* name : {"readme.txt", "my file \xC3\xA9.txt", "docs"}) {
    std::filesystem::last_write_time(std::filesystem::path(root.Path()) / name,
                                     std::chrono::file_clock::from_sys(noon));
  }
  LoopbackClient client = form.ConnectLoggedIn();

  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "LIST"), kLs);
  EXPECT_EQ(data.ReadUntilClosed(),
            "total 0\r\n"
            "drw-rw-r--   1 root     root          512 Jul 02  2021 docs\r\n"
            "-rw-rw-r--   1 root     root            3 Jul 02  2021 my file \xC3\xA9.txt\r\n"
            "-rw-rw-r--   1 root     root         1234 Jul 02  2021 readme.txt\r\n");
  EXPECT_EQ(ReadReply(client), kClosing);

  data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "NLST docs"), kNames);
  EXPECT_EQ(data.ReadUntilClosed(), "inner.txt\r\n");
  EXPECT_EQ(ReadReply(client), kClosing);

  data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "MLSD docs"), kFacts);
  std::string facts = data.ReadUntilClosed();
  EXPECT_EQ(ReadReply(client), kClosing);
  EXPECT_NE(facts.find(";type=cdir;modify="), std::string::npos) << facts;
  EXPECT_NE(facts.find(";type=pdir;modify="), std::string::npos) << facts;
  EXPECT_NE(facts.find("size=1;type=file;modify="), std::string::npos) << facts;
  EXPECT_NE(facts.find("; inner.txt\r\n"), std::string::npos) << facts;
  EXPECT_EQ(std::count(facts.begin(), facts.end(), '\n'), 3) << facts;
}

}  // namespace
}  // namespace qftp::test
