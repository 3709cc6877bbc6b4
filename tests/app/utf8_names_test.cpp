// Names on the wire are UTF-8: a German name stored, listed, sized, fetched
// and deleted through the program's storage policy on a real folder, and
// names in other encodings refused before anything touches the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/data_client.h"
#include "support/form_fixture.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"
#include "support/transfer_replies.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;

// "Größe.pdf" in UTF-8, and as a Latin-1 client would send it.
const std::string kGerman =
    "Gr\xC3\xB6\xC3\x9F"
    "e.pdf";
const std::string kLatin1 =
    "Gr\xF6\xDF"
    "e.pdf";

// The replies to `line` and what its data connection carried.
std::string Fetch(LoopbackClient& control, const std::string& line) {
  LoopbackClient data = OpenPassive(control);
  std::string replies = Exchange(control, line);
  const std::string received = data.ReadUntilClosed();
  return replies + ReadReply(control) + received;
}

// The replies to `line` when `bytes` go out on its data connection.
std::string Upload(LoopbackClient& control, const std::string& line, const std::string& bytes) {
  LoopbackClient data = OpenPassive(control);
  std::string replies = Exchange(control, line);
  data.Send(bytes);
  data.Close();
  return replies + ReadReply(control);
}

TEST(Utf8NamesTest, NonAsciiNameMakesTheWholeRoundTrip) {
  FormFixture form;
  LoopbackClient client = form.ConnectLoggedIn();
  EXPECT_EQ(Exchange(client, "OPTS UTF8 ON"), "200 UTF8 set to on\r\n");

  EXPECT_EQ(Upload(client, "STOR " + kGerman, "Inhalt"), std::string(kOpening) + kClosing);
  EXPECT_EQ(ReadFile(form.Root().Path() + kGerman), "Inhalt") << "stored under its UTF-8 bytes";

  const std::string listing = Fetch(client, "LIST");
  EXPECT_NE(listing.find(" 6 "), std::string::npos) << listing;
  EXPECT_NE(listing.find(" " + kGerman + "\r\n"), std::string::npos) << listing;
  EXPECT_EQ(Fetch(client, "NLST"), "125 Opening ASCII mode data connection for file list.\r\n" +
                                       std::string(kClosing) + kGerman + "\r\n");
  const std::string facts = Fetch(client, "MLSD");
  EXPECT_NE(facts.find("; " + kGerman + "\r\n"), std::string::npos) << facts;
  EXPECT_EQ(Exchange(client, "SIZE " + kGerman), "213 6\r\n");
  EXPECT_EQ(Fetch(client, "RETR " + kGerman), std::string(kOpening) + kClosing + "Inhalt");

  const std::string folder = "Ordner \xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80";
  EXPECT_EQ(Exchange(client, "MKD " + folder).substr(0, 4), "257 ");
  EXPECT_TRUE(fs::is_directory(form.Root().Path() + folder));
  EXPECT_EQ(Exchange(client, "CWD " + folder).substr(0, 4), "250 ");
  EXPECT_EQ(Exchange(client, "PWD"), "257 \"/" + folder + "\" is working directory.\r\n");
  EXPECT_EQ(Exchange(client, "DELE /" + kGerman), "250 Requested file action okay, completed.\r\n");
  EXPECT_FALSE(fs::exists(form.Root().Path() + kGerman));
}

// Refused as the name it is, 553 where it would make something, 550 where
// it names something that exists; nothing is made, nothing else is touched,
// and the session goes on.
TEST(Utf8NamesTest, NamesInOtherEncodingsAreRefused) {
  FormFixture form;
  form.Root().WriteFile(kLatin1, "legacy");  // a name only some other program could make
  LoopbackClient client = form.ConnectLoggedIn();
  const std::string made = "553 File name is not valid UTF-8.\r\n";
  const std::string named = "550 File name is not valid UTF-8.\r\n";
  // STAT names a path only while no data channel is prepared: it comes
  // first, since the refusals below keep the channel.
  const struct {
    std::string line;
    std::string reply;
    bool prepared = true;
  } cases[] = {
      {"STAT " + kLatin1, named, false},
      {"STOR " + kLatin1, made},
      {"STOR new\xFE.pdf", made},  // (0xFF would be Telnet's IAC)
      {"APPE " + kLatin1, made},
      {"MKD dir\xC0\xAF", made},
      {"XMKD dir\xE9", made},
      {"RETR " + kLatin1, named},
      {"SIZE " + kLatin1, named},
      {"MDTM " + kLatin1, named},
      {"DELE " + kLatin1, named},
      {"RMD dir\xE9", named},
      {"CWD dir\xE9", named},
      {"LIST " + kLatin1, named},
      {"NLST " + kLatin1, named},
      {"MLSD dir\xE9", named},
      {"MLST " + kLatin1, named},
      // A UTF-16 surrogate written as UTF-8 is no name either.
      {"STOR half\xED\xA0\xBD.pdf", made},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<LoopbackClient> data;
    if (c.prepared) data = OpenPassive(client);
    EXPECT_EQ(Exchange(client, c.line), c.reply);
    EXPECT_EQ(Exchange(client, "PWD"), "257 \"/\" is working directory.\r\n");
  }
  // Only the file that was there.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(form.Root().Path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename().string(), kLatin1);
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(ReadFile(form.Root().Path() + kLatin1), "legacy");
}

}  // namespace
}  // namespace qftp::test
