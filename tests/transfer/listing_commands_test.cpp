// The listing commands as clients meet them: whole LIST, NLST and MLSD bodies
// over real data connections, MLST and STAT on the control connection, the
// switch words, OPTS MLST, and the data connection each listing consumes.
// The engine's list handler here serves fixed entries, so every byte is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "listing/date_parts.h"
#include "listing/list_output.h"
#include "listing/mlst_facts.h"
#include "platform/time/local_time.h"
#include "support/data_client.h"
#include "support/reply_reader.h"
#include "support/transfer_replies.h"
#include "transfer/transfer_fixture.h"

namespace qftp::test {
namespace {

// One directory entry as the handler supplies it. `local` is local time: LIST shows it as it
// stands, while the modify fact shifts it to UTC.
struct Entry {
  std::string name;
  EntryKind kind;
  std::int64_t size;
  TDateParts local;
};

// Old dates (their year shows), gathered in a fixed order.
const std::vector<Entry> kRootEntries = {
    {".", EntryKind::ekDirectory, 0, {2021, 7, 2, 10, 0, 0}},
    {"..", EntryKind::ekDirectory, 0, {2020, 1, 1, 0, 0, 0}},
    {"readme.txt", EntryKind::ekFile, 1234, {2022, 3, 14, 9, 5, 0}},
    {"docs", EntryKind::ekDirectory, 4096, {2021, 7, 2, 10, 0, 0}},
    {".profile", EntryKind::ekFile, 12, {2022, 1, 2, 3, 4, 5}},
    {"my file \xC3\xA9\xFF.txt", EntryKind::ekFile, 123456789, {2019, 12, 31, 23, 59, 58}},
};

// Each test gets its own server and logged-in session, so facts chosen with OPTS MLST or a
// prepared data connection do not leak from one test into another.
class ListingCommandsTest : public ::testing::Test {
 protected:
  ListingCommandsTest()
      : server_([this](TFTPServer& server) {
          // Records each requested path but fills in only the root. Any other path gives an empty
          // listing without an error, which is why such cases expect a bare "total 0" or no lines
          // at all.
          server.OnListDirectory = [this](TFTPServerContext&, const std::string& path,
                                          TFTPListOutput& listing, const std::string&,
                                          const std::string&) {
            listed_paths_.push_back(path);
            if (path != "/") return;
            for (const Entry& entry : kRootEntries) {
              // Entries go in unsorted. LIST and NLST are expected in sorted order and MLSD and
              // MLST in this one, so the order of kRootEntries matters to the tests.
              TFTPListOutputItem& item = listing.Add();
              item.SetName(entry.name);
              item.Kind = entry.kind;
              item.FileSize = entry.size;
              item.ModTime = EncodeDateTime(entry.local);
            }
          };
        }),
        client_(server_.Login()) {}

  // Runs `line` after PASV; returns the preliminary reply, the data
  // connection's bytes and the final reply.
  std::string ListOverPassive(const std::string& line) {
    // The data connection must be open before the command is sent, and the final reply is read
    // only after the data has ended. The brackets mark where the body starts and stops, so a byte
    // sent on the wrong connection shows up in the comparison.
    LoopbackClient data = OpenPassive(client_);
    std::string result = Exchange(client_, line);
    result += "[" + data.ReadUntilClosed() + "]";
    return result + ReadReply(client_);
  }

  // Must stay declared before client_, whose initializer logs in to this server.
  TransferServer server_;
  LoopbackClient client_;
  std::vector<std::string> listed_paths_;  // touched on the session thread only while a
                                           // command runs, read after its reply
};

// LIST and every NLST with a switch in these tests open with this line; a plain NLST opens with
// kNames and MLSD with kFacts.
constexpr const char* kLs = "125 Opening ASCII mode data connection for /bin/ls.\r\n";
constexpr const char* kFacts = "125 File status okay; about to open data connection.\r\n";

// The entry's size is 4096, but the long format is expected to show 512 for directories. MLSD and
// MLST report the entry's own size.
const std::string kDocsLine = "drw-rw-r--   1 root     root          512 Jul 02  2021 docs\r\n";
const std::string kProfileLine =
    "-rw-rw-r--   1 root     root           12 Jan 02  2022 .profile\r\n";
// The name holds a valid UTF-8 character followed by FF, which is not valid, and both must arrive
// unchanged. The nine-digit size is one wider than its column and pushes the rest of the line
// right instead of being cut.
const std::string kOddLine =
    "-rw-rw-r--   1 root     root     123456789 Dec 31  2019 my file \xC3\xA9\xFF.txt\r\n";
const std::string kReadmeLine =
    "-rw-rw-r--   1 root     root         1234 Mar 14  2022 readme.txt\r\n";
const std::string kDotLines =
    "drw-rw-r--   1 root     root          512 Jul 02  2021 .\r\n"
    "drw-rw-r--   1 root     root          512 Jan 01  2020 ..\r\n";
// Joins the lines above in sorted order, without the dot entries. Constants in one file are
// initialized from top to bottom, so this one must come after the lines it is built from.
const std::string kLong = "total 0\r\n" + kProfileLine + kDocsLine + kOddLine + kReadmeLine;

struct ListCase {
  const char* line;
  std::string preliminary;
  std::string body;
};

// Covers what each switch changes. For LIST, -R and -l leave the body as it is, -a adds the dot
// entries and -T shows the full time with the year. For NLST, -l gives the long format, -a adds
// the dot names, and the unknown -x changes only the preliminary reply.
TEST_F(ListingCommandsTest, WholeBodiesOfListAndNlstWithTheirSwitches) {
  // The engine sorts in the process's collation (the C locale here): byte order.
  const std::vector<ListCase> cases = {
      {"LIST", kLs, kLong},
      {"LIST -R", kLs, kLong},
      {"LIST -l /", kLs, kLong},
      {"LIST -la", kLs,
       "total 0\r\n" + kDotLines + kProfileLine + kDocsLine + kOddLine + kReadmeLine},
      {"LIST -T", kLs,
       "total 0\r\n"
       "-rw-rw-r--   1 root     root           12 Jan 02 03:04:05 2022 .profile\r\n"
       "drw-rw-r--   1 root     root          512 Jul 02 10:00:00 2021 docs\r\n"
       "-rw-rw-r--   1 root     root     123456789 Dec 31 23:59:58 2019 my file "
       "\xC3\xA9\xFF.txt\r\n"
       "-rw-rw-r--   1 root     root         1234 Mar 14 09:05:00 2022 readme.txt\r\n"},
      {"LIST docs -l", kLs, "total 0\r\n"},
      {"LIST readme.txt", kLs, "total 0\r\n"},
      {"NLST", kNames, ".profile\r\ndocs\r\nmy file \xC3\xA9\xFF.txt\r\nreadme.txt\r\n"},
      {"NLST -a", kLs, ".\r\n..\r\n.profile\r\ndocs\r\nmy file \xC3\xA9\xFF.txt\r\nreadme.txt\r\n"},
      {"NLST -l", kLs, kLong},
      {"NLST -x", kLs, ".profile\r\ndocs\r\nmy file \xC3\xA9\xFF.txt\r\nreadme.txt\r\n"},
  };
  for (const ListCase& c : cases) {
    // Each case opens a data connection of its own, since a listing uses up the one it was given.
    EXPECT_EQ(ListOverPassive(c.line), c.preliminary + "[" + c.body + "]" + kClosing) << c.line;
  }
  // The handler's paths are indexed by case: 0 is the plain LIST and 5 is "LIST docs -l". Adding a
  // case before the sixth shifts the second index.
  EXPECT_EQ(listed_paths_[0], "/");
  // A switch counts only in front of the path. After it, " -l" becomes part of the name, so the
  // listing is short of entries but not refused.
  EXPECT_EQ(listed_paths_[5], "/docs -l/");
}

TEST_F(ListingCommandsTest, ActiveConnectionsCarryListingsToo) {
  // Here the test listens and the server connects. The preliminary reply is read first, then the
  // connection is accepted.
  LoopbackListener listener = PrepareActive(client_);
  EXPECT_EQ(Exchange(client_, "NLST"), kNames);
  LoopbackClient data = listener.Accept();
  EXPECT_EQ(data.ReadUntilClosed(),
            ".profile\r\ndocs\r\nmy file \xC3\xA9\xFF.txt\r\nreadme.txt\r\n");
  EXPECT_EQ(ReadReply(client_), kClosing);
}

// The modify fact of a local time: shifted by the host's offset now.
std::string FactTimeOf(const TDateParts& local) {
  const int offset = platform::UtcOffsetMinutes().value_or(0);
  // Date values count days, so the offset in minutes is divided by the minutes in a day. With an
  // offset of +60, 2022-03-14 09:05:00 becomes 08:05:00 and the text is 20220314080500.
  // Subtracting before decoding lets the shift carry into the day, month or year.
  const TDateParts utc = DecodeDateTime(EncodeDateTime(local) - offset / kMinutesPerDay);
  char text[20];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", utc.Year, utc.Month, utc.Day,
                utc.Hour, utc.Minute, utc.Second);
  return text;
}

// The root's fact lines with the selected facts: type first, then size and
// modify.
std::string FactLines(const std::string& indent, TMlstFacts facts = kDefaultMlstFacts) {
  // Builds the expected text from the same entries that the handler serves. MLSD lines have no
  // indent; MLST lines are indented by one blank within the multi-line reply.
  std::string lines;
  for (const Entry& entry : kRootEntries) {
    // The two dot entries have types of their own, cdir for the listed directory and pdir for its
    // parent. The file check comes first, so only directories reach the name checks.
    std::string type = entry.kind == EntryKind::ekFile ? "file"
                       : entry.name == "."             ? "cdir"
                       : entry.name == ".."            ? "pdir"
                                                       : "dir";
    lines += indent;
    // The order of these three checks is the order expected on the wire, whatever order the client
    // asked for. With all three selected, readme.txt begins "type=file;size=1234;modify=".
    if (facts & mlsFactType) lines += "type=" + type + ";";
    if (facts & mlsFactSize) lines += "size=" + std::to_string(entry.size) + ";";
    if (facts & mlsFactModify) lines += "modify=" + FactTimeOf(entry.local) + ";";
    // The blank separates the facts from the name. With no fact selected the server sends the bare
    // name without it, so this helper does not fit that case and the tests write those lines out
    // themselves.
    lines += " " + entry.name + "\r\n";
  }
  return lines;
}

TEST_F(ListingCommandsTest, MlsdSendsEveryEntryInGatheringOrder) {
  EXPECT_EQ(ListOverPassive("MLSD"), kFacts + ("[" + FactLines("") + "]") + kClosing);
  // Perm is not offered, so it is dropped from the reply without an error. The selection then
  // stays for the session, and the next MLSD shows the type alone.
  EXPECT_EQ(Exchange(client_, "OPTS MLST Type;Perm;"), "200 MLST OPTS type;\r\n");
  EXPECT_EQ(ListOverPassive("MLSD /"),
            kFacts + ("[" + FactLines("", mlsFactType) + "]") + kClosing);
  // An OPTS MLST without a list clears the selection; it does not bring back the default.
  EXPECT_EQ(Exchange(client_, "OPTS MLST"), "200 MLST OPTS\r\n");
  std::string names;
  for (const Entry& entry : kRootEntries) names += entry.name + "\r\n";
  EXPECT_EQ(ListOverPassive("MLSD"), kFacts + ("[" + names + "]") + kClosing);
}

// Clients read a line's first fact: type leads whenever it is selected.
TEST_F(ListingCommandsTest, FactLinesBeginWithTheTypeFact) {
  // Pairs the order the client asks for with the set it should end up with. The last row leaves
  // type out, so its lines begin with size.
  const std::vector<std::pair<std::string, TMlstFacts>> selections = {
      {"size;modify;type;", kDefaultMlstFacts},
      {"modify;type;", mlsFactModify | mlsFactType},
      {"type;size;", mlsFactType | mlsFactSize},
      {"modify;size;", mlsFactModify | mlsFactSize},
  };
  for (const auto& [options, facts] : selections) {
    // Adds the selection to any failure message from this round, as the checks below do not name
    // it.
    SCOPED_TRACE(options);
    EXPECT_EQ(Exchange(client_, "OPTS MLST " + options).substr(0, 4), "200 ");
    EXPECT_EQ(ListOverPassive("MLSD"), kFacts + ("[" + FactLines("", facts) + "]") + kClosing);
    EXPECT_EQ(Exchange(client_, "MLST"), "250-Begin\r\n" + FactLines(" ", facts) + "250 End\r\n");
  }
  // OPTS MLST keeps naming the facts in table order.
  EXPECT_EQ(Exchange(client_, "OPTS MLST type;size;modify;"),
            "200 MLST OPTS size;type;modify;\r\n");
}

TEST_F(ListingCommandsTest, MlstAnswersOnTheControlConnection) {
  EXPECT_EQ(Exchange(client_, "MLST"), "250-Begin\r\n" + FactLines(" ") + "250 End\r\n");
  // MLST treats its argument as a directory to list. The handler has nothing for that path, so the
  // reply is an empty frame, not an error, although readme.txt is an entry of the root.
  EXPECT_EQ(Exchange(client_, "MLST readme.txt"), "250-Begin\r\n250 End\r\n");
  EXPECT_EQ(listed_paths_.back(), "/readme.txt/");
  // No data connection is used, and a prepared one stays for the next listing.
  LoopbackClient data = OpenPassive(client_);
  // Runs between the passive set-up and the NLST below. If MLST used up the channel, that NLST
  // would be answered with 425.
  EXPECT_EQ(Exchange(client_, "MLST /"), "250-Begin\r\n" + FactLines(" ") + "250 End\r\n");
  EXPECT_EQ(Exchange(client_, "NLST"), kNames);
  EXPECT_EQ(data.ReadUntilClosed(),
            ".profile\r\ndocs\r\nmy file \xC3\xA9\xFF.txt\r\nreadme.txt\r\n");
  EXPECT_EQ(ReadReply(client_), kClosing);
}

TEST_F(ListingCommandsTest, OptsMlstCases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OPTS MLST type;size;modify;", "200 MLST OPTS size;type;modify;\r\n"},
      {"OPTS MLST size; type;", "501 Invalid MLST options\r\n"},
      {"opts mlst MODIFY;unique;", "200 MLST OPTS modify;\r\n"},
      {"OPTS MLST", "200 MLST OPTS\r\n"},
  };
  // The lines share one session, so each selection replaces the one before. The blank in "size;
  // type;" makes the server refuse the whole list. The bare OPTS MLST has to stay last, because
  // the check below relies on nothing being selected.
  for (const auto& [line, reply] : cases) EXPECT_EQ(Exchange(client_, line), reply) << line;
  // Nothing selected: the fact lines are the bare names.
  EXPECT_EQ(Exchange(client_, "MLST"),
            "250-Begin\r\n .\r\n ..\r\n readme.txt\r\n docs\r\n .profile\r\n"
            " my file \xC3\xA9\xFF.txt\r\n250 End\r\n");
}

TEST_F(ListingCommandsTest, EveryListingConsumesTheDataConnection) {
  // Nothing has been prepared in this new session, so both commands are refused at once.
  EXPECT_EQ(Exchange(client_, "LIST"), "425 Can't open data connection.\r\n");
  EXPECT_EQ(Exchange(client_, "MLSD"), "425 Can't open data connection.\r\n");
  for (const char* line : {"LIST", "NLST", "MLSD"}) {
    LoopbackClient data = OpenPassive(client_);
    EXPECT_EQ(Exchange(client_, line).substr(0, 4), "125 ") << line;
    // The body is checked elsewhere; it is read here only to reach the close before the final
    // reply.
    data.ReadUntilClosed();
    EXPECT_EQ(ReadReply(client_), kClosing) << line;
    // The same command again, with no new PASV: a 125 here would mean that the used channel had
    // been kept.
    EXPECT_EQ(Exchange(client_, line), "425 Can't open data connection.\r\n") << line;
  }
}

TEST_F(ListingCommandsTest, StatWithAPathListsOnTheControlConnection) {
  // The listing travels inside the 213 reply, in the same format and order as the body of LIST
  // -la. No data connection is opened, despite the wording of the first line.
  EXPECT_EQ(Exchange(client_, "STAT -la"),
            "213-File status okay; about to open data connection.\r\n" +
                std::string("total 0\r\n") + kDotLines + kProfileLine + kDocsLine + kOddLine +
                kReadmeLine + "213 End of Status\r\n");
  EXPECT_EQ(Exchange(client_, "STAT docs"),
            "213-File status okay; about to open data connection.\r\ntotal 0\r\n"
            "213 End of Status\r\n");
  // Without an argument no listing is made, and the code is 211 instead of 213.
  EXPECT_EQ(Exchange(client_, "STAT"), "211 End of Status\r\n");
}

TEST(ListingFailuresTest,
     HandlerFailuresDropTheChannelAndAnswerWithTheCommandsCodeWithoutTheirText) {
  TransferServer server([](TFTPServer& engine) {
    engine.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput&,
                                const std::string&, const std::string&) {
      // Thrown from inside the listing, so the server has to turn it into a reply. The message
      // must not reach the client: none of the expected texts contains it.
      throw std::runtime_error("Folder unreadable");
    };
  });
  LoopbackClient client = server.Login();
  EXPECT_EQ(Exchange(client, "MLST"),
            "550 Requested action aborted: local error in processing.\r\n");
  EXPECT_EQ(Exchange(client, "STAT -l"),
            "450 Requested action aborted: local error in processing.\r\n");
  // LIST and NLST answer with 450, as STAT does above; MLSD answers with 550, as MLST does.
  for (const auto& [line, code] : std::vector<std::pair<std::string, std::string>>{
           {"LIST", "450"}, {"NLST -l x", "450"}, {"MLSD", "550"}}) {
    // Opened anew for each command, since the failure before it dropped the channel. The error is
    // the first reply to the command, with no 125 ahead of it.
    LoopbackClient data = OpenPassive(client);
    EXPECT_EQ(Exchange(client, line),
              code + " Requested action aborted: local error in processing.\r\n")
        << line;
    // MLSD looks for the channel before it lists.
    EXPECT_EQ(Exchange(client, "MLSD"), "425 Can't open data connection.\r\n") << line;
  }
}

TEST(LongListingTest, ArrivesWholeAndInOrderAcrossManyWrites) {
  // Far more than one write's worth, gathered in reverse order, with one
  // name longer than any write: every line must arrive once, whole, sorted.
  constexpr int kEntries = 4000;
  // Declared before the server because the handler refers to it while sessions run. Its z's sort
  // after "entry-", so it is expected as the last line.
  const std::string long_name(40000, 'z');
  TransferServer server([&](TFTPServer& engine) {
    engine.OnListDirectory = [&](TFTPServerContext&, const std::string&, TFTPListOutput& listing,
                                 const std::string&, const std::string&) {
      // Added first although it must arrive last, so the expected body cannot come from gathering
      // order.
      listing.Add().SetName(long_name);
      char name[32];
      for (int i = kEntries - 1; i >= 0; --i) {
        // The zero padding makes byte order equal number order: entry-00009 comes before
        // entry-00010. Without it, 10 would sort before 9 and the loop that builds the expected
        // body would be wrong.
        std::snprintf(name, sizeof name, "entry-%05d.dat", i);
        listing.Add().SetName(name);
      }
    };
  });
  LoopbackClient client = server.Login();
  std::string body;
  char line[32];
  // Counts upwards where the handler counts down. Each line has 17 bytes, so the body is 68000
  // bytes plus 40002 for the long name and its line end.
  for (int i = 0; i < kEntries; ++i) {
    std::snprintf(line, sizeof line, "entry-%05d.dat\r\n", i);
    body += line;
  }
  body += long_name + "\r\n";
  LoopbackClient data = OpenPassive(client);
  EXPECT_EQ(Exchange(client, "NLST"), kNames);
  EXPECT_EQ(data.ReadUntilClosed(), body);
  EXPECT_EQ(ReadReply(client), kClosing);
}

TEST(ListingLoginTest, EveryListingNeedsALogin) {
  // An empty handler is installed so that the refusals below come from the missing login and not
  // from a missing handler.
  TransferServer server([](TFTPServer& engine) {
    engine.OnListDirectory = [](TFTPServerContext&, const std::string&, TFTPListOutput&,
                                const std::string&, const std::string&) {};
  });
  LoopbackClient client = LoopbackClient::Connect(server.Server().BoundPort());
  // Reads the greeting, so that the first Exchange gets the reply to LIST.
  ReadReply(client);
  for (const char* line : {"LIST", "NLST", "MLSD", "MLST", "STAT -l"}) {
    EXPECT_EQ(Exchange(client, line), "530 Not logged in.\r\n") << line;
  }
}

}  // namespace
}  // namespace qftp::test
