// The window's folder and delete handlers behind the real engine, over a
// control connection, with a temporary storage root: changing into existing
// and missing folders, making and removing folders, deleting within the
// recent-file window; the list handler called directly; and the recent-file
// rule itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/recent_window.h"
#include "listing/list_output.h"
#include "platform/time/local_time.h"
#include "support/form_fixture.h"
#include "support/local_clock.h"
#include "support/temp_folder.h"

namespace qftp {
namespace {

namespace fs = std::filesystem;
using test::Exchange;
using test::FormFixture;
using test::LoopbackClient;
using test::SetModifiedAgo;

const std::string kDone = "250 Requested file action okay, completed.\r\n";

LoopbackClient ConnectAnonymous(FormFixture& fixture) {
  LoopbackClient client = fixture.Connect();
  EXPECT_EQ(Exchange(client, "USER anonymous"),
            "331 Anonymous login OK, send e-mail as password.\r\n");
  EXPECT_EQ(Exchange(client, "PASS a@b"), "230 Anonymous user logged in, proceed.\r\n");
  return client;
}

// Both kinds of login start at the root "/" and see the same absolute paths.
TEST(ChangeDirectoryHandlerTest, ExistingFolderPerLoginKind) {
  FormFixture fixture;
  fs::create_directory(fixture.Root().Path() + "sub");
  for (const bool anonymous : {false, true}) {
    SCOPED_TRACE(anonymous ? "anonymous" : "named");
    LoopbackClient client = anonymous ? ConnectAnonymous(fixture) : fixture.ConnectLoggedIn();
    EXPECT_EQ(Exchange(client, "CWD sub"), "250 CWD Command successful.\r\n");
    EXPECT_EQ(Exchange(client, "PWD"), "257 \"/sub\" is working directory.\r\n");
    EXPECT_EQ(Exchange(client, "CDUP"), "250 \"/\" is working directory.\r\n");
  }
  EXPECT_EQ(fixture.Log().CountContaining("not available"), 0u);
}

TEST(ChangeDirectoryHandlerTest, MissingFolderIsLoggedAndSendsTheSessionToTheRoot) {
  FormFixture fixture;
  fixture.Root().WriteFile("plain.txt");
  LoopbackClient client = fixture.ConnectLoggedIn();
  EXPECT_EQ(Exchange(client, "CWD nothere"), "250 CWD Command successful.\r\n");
  EXPECT_TRUE(fixture.Log().WaitFor(
      test::LoggedBy("bob", "Directory /nothere not available default back to root dir.")));
  EXPECT_EQ(Exchange(client, "PWD"), "257 \"/\" is working directory.\r\n");
  // A file is not a folder; back at the root the path is "/plain.txt".
  EXPECT_EQ(Exchange(client, "XCWD plain.txt"), "250 XCWD Command successful.\r\n");
  EXPECT_TRUE(fixture.Log().WaitFor(
      test::LoggedBy("bob", "Directory /plain.txt not available default back to root dir.")));
  EXPECT_EQ(Exchange(client, "PWD"), "257 \"/\" is working directory.\r\n");
}

TEST(MakeDirectoryHandlerTest, CreatesEveryLevelOrRefuses) {
  FormFixture fixture;
  const std::string root = fixture.Root().Path();
  fixture.Root().WriteFile("blocker");
  fs::create_directory(root + "existing");
  struct Case {
    std::string line;
    std::string reply;
    std::string folder;  // must be a folder afterwards; empty: nothing to check
  };
  const Case cases[] = {
      {"MKD a/b/c", "257 \"/a/b/c\" created.\r\n", "a/b/c"},
      {"XMKD x\\y", "257 \"/x/y\" created.\r\n", "x/y"},
      {"MKD existing/", "257 \"/existing\" created.\r\n", "existing"},
      {"MKD ./q/./\"quoted\" name", "257 \"/q/\"\"quoted\"\" name\" created.\r\n",
       "q/\"quoted\" name"},
      {"MKD blocker", "550 Unable to create directory\r\n", ""},
      {"XMKD blocker/inner", "551 Unable to create directory\r\n", ""},
  };
  LoopbackClient client = fixture.ConnectLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Exchange(client, c.line), c.reply);
    if (!c.folder.empty()) {
      EXPECT_TRUE(fs::is_directory(root + c.folder));
    }
  }
  EXPECT_TRUE(fs::is_regular_file(root + "blocker"));
  EXPECT_EQ(fixture.Log().CountContaining("Directory "), 0u);
}

// A refused MKD makes nothing: neither a path too deep for the host nor one
// whose last name is too long leaves folders behind.
TEST(MakeDirectoryHandlerTest, RefusedRequestLeavesNothingBehind) {
  FormFixture fixture;
  std::string deep;
  for (int level = 0; level < 3000; ++level) deep += "d/";
  const std::string lines[] = {"MKD " + deep + "end", "MKD n1/n2/" + std::string(300, 'x')};
  LoopbackClient client = fixture.ConnectLoggedIn();
  for (const std::string& line : lines) {
    EXPECT_EQ(Exchange(client, line), "550 Unable to create directory\r\n");
    EXPECT_TRUE(fs::is_empty(fixture.Root().Path())) << line.substr(0, 20);
  }
}

TEST(RemoveDirectoryHandlerTest, RemovesOnlyAnEmptyFolderBelowTheRoot) {
  FormFixture fixture;
  const std::string root = fixture.Root().Path();
  fs::create_directories(root + "empty1");
  fs::create_directories(root + "empty2");
  fs::create_directories(root + "outer/inner");
  fixture.Root().WriteFile("full/f.txt", "data");
  fixture.Root().WriteFile("file.txt");
  struct Case {
    std::string line;
    std::string reply;
    std::string path;  // removed when the reply is 250, else untouched
  };
  const Case cases[] = {
      {"RMD empty1", kDone, "empty1"},
      {"XRMD empty2/", kDone, "empty2"},
      {"RMD outer/inner", kDone, "outer/inner"},
      {"RMD full", "550 Unable to remove directory\r\n", "full/f.txt"},
      {"XRMD full", "551 Unable to remove directory\r\n", "full/f.txt"},
      {"RMD missing", "550 Unable to remove directory\r\n", ""},
      {"RMD file.txt", "550 Unable to remove directory\r\n", "file.txt"},
  };
  LoopbackClient client = fixture.ConnectLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Exchange(client, c.line), c.reply);
    if (!c.path.empty()) {
      EXPECT_EQ(fs::exists(root + c.path), c.reply != kDone);
    }
  }
  EXPECT_TRUE(fs::is_directory(root + "outer"));
}

TEST(RemoveDirectoryHandlerTest, NeverRemovesTheRootEvenWhenEmpty) {
  // Every spelling of the root itself, from both kinds of session; the
  // runs of "./" map to "/" after the two collapsing passes.
  const char* const kRootArguments[] = {
      "/", ".", "", "./", "/.", "//", "./././././/", "/./././././/", "a/.."};
  FormFixture fixture;
  const std::string root = fixture.Root().Path();
  for (const bool anonymous : {false, true}) {
    LoopbackClient client = anonymous ? ConnectAnonymous(fixture) : fixture.ConnectLoggedIn();
    for (const char* argument : kRootArguments) {
      SCOPED_TRACE(std::string(anonymous ? "anonymous" : "named") + " RMD " + argument);
      const std::string separator = *argument == '\0' ? "" : " ";
      EXPECT_EQ(Exchange(client, "RMD" + separator + argument),
                "550 Unable to remove directory\r\n");
      EXPECT_EQ(Exchange(client, "XRMD" + separator + argument),
                "551 Unable to remove directory\r\n");
      ASSERT_TRUE(fs::is_directory(root));
    }
  }
}

TEST(DeleteFileHandlerTest, DeletesOnlyRecentFilesAndRefusesTheRest) {
  FormFixture fixture;
  const std::string root = fixture.Root().Path();
  fixture.Root().WriteFile("fresh.txt", "x");
  fixture.Root().WriteFile("sub/four.txt", "x");
  fixture.Root().WriteFile("old.txt", "x");
  fs::create_directory(root + "folder");
  SetModifiedAgo(root + "sub/four.txt", std::chrono::minutes(4));
  SetModifiedAgo(root + "old.txt", std::chrono::minutes(6));
  struct Case {
    std::string line;
    std::string reply;
    std::string path;
    bool remains;
  };
  const Case cases[] = {
      {"DELE fresh.txt", kDone, "fresh.txt", false},
      {"DELE sub/four.txt", kDone, "sub/four.txt", false},
      {"DELE old.txt", "550 File is older than five minutes: past the deletion window.\r\n",
       "old.txt", true},
      {"DELE missing.txt", "550 File not found.\r\n", "missing.txt", false},
      {"DELE folder", "550 File not found.\r\n", "folder", true},
  };
  LoopbackClient client = fixture.ConnectLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Exchange(client, c.line), c.reply);
    EXPECT_EQ(fs::exists(root + c.path), c.remains);
  }
}

class ListDirectoryHandlerTest : public ::testing::Test {
 protected:
  // The handler ignores the session; a context without a connection does.
  std::vector<TFTPListOutputItem> List(const std::string& path) {
    TFTPServerContext session(nullptr, fixture_.Server());
    TFTPListOutput output;
    output.OutputFormat = TOutputFormat::ofMsDos;
    fixture_.App().ListDirectory(session, path, output, "LIST", "-la");
    EXPECT_EQ(output.OutputFormat, TOutputFormat::ofUnix);
    std::vector<TFTPListOutputItem> items;
    for (std::size_t i = 0; i < output.Count(); ++i) items.push_back(output[i]);
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.Name() < b.Name(); });
    return items;
  }

  FormFixture fixture_;
};

TEST_F(ListDirectoryHandlerTest, FillsOneItemPerVisibleEntry) {
  const std::string root = fixture_.Root().Path();
  fixture_.Root().WriteFile("sub/a.txt", "12345");
  fixture_.Root().WriteFile("sub/.hidden", "secret");
  fs::create_directories(root + "sub/inner");
  // An odd second: listed as it is, not at the two-second resolution of file dates.
  fs::last_write_time(root + "sub/a.txt",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds{std::chrono::seconds{1'700'000'001}}));

  for (const std::string path : {"./sub", "/sub"}) {
    SCOPED_TRACE(path);
    const std::vector<TFTPListOutputItem> items = List(path);
    ASSERT_EQ(items.size(), 4u);
    const char* const kNames[] = {".", "..", "a.txt", "inner"};
    using enum EntryKind;
    const EntryKind kKinds[] = {ekDirectory, ekDirectory, ekFile, ekDirectory};
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].Name(), kNames[i]);
      EXPECT_EQ(items[i].Kind, kKinds[i]) << kNames[i];
    }
    EXPECT_EQ(items[2].FileSize, 5);
    EXPECT_EQ(items[2].ModTime, platform::UnixToLocalDateTime(1'700'000'001, false));
    EXPECT_EQ(items[2].ModTimeUtc, 0);
  }
}

// Every whole second of a minute, and stamps between them, from the host's
// file times to the text of a long line with and without full times and to
// the modify fact: each shows its whole second (a fraction is cut off).
TEST_F(ListDirectoryHandlerTest, EveryStampOfAMinuteShowsItsWholeSecond) {
  using namespace std::chrono;
  const sys_seconds minute = sys_days{year{2021} / 7 / 2} + hours{12};
  const int kMilliseconds[] = {0, 1, 500, 999};
  const std::string folder = fixture_.Root().Path() + "minute/";
  for (int second = 0; second < 60; ++second) {
    for (const int ms : kMilliseconds) {
      char name[16];
      std::snprintf(name, sizeof name, "%02d.%03d", second, ms);
      fixture_.Root().WriteFile("minute/" + std::string(name));
      fs::last_write_time(folder + name,
                          file_clock::from_sys(minute + seconds{second} + milliseconds{ms}));
    }
  }
  // The modify fact goes back to UTC by the offset of the files' own date, and
  // "today" is their date: the long line without full times shows the time.
  const test::WallClock start = test::LocalWallClock(minute);
  TFTPListOutput output([&] { return static_cast<int>(start.offset_seconds / 60); },
                        [&] {
                          return EncodeDateTime({start.year, start.month, start.day});
                        });
  TFTPServerContext session(nullptr, fixture_.Server());
  fixture_.App().ListDirectory(session, "/minute", output, "LIST", "");

  std::size_t files = 0;
  for (std::size_t i = 0; i < output.Count(); ++i) {
    const TFTPListOutputItem& item = output[i];
    if (item.Kind != EntryKind::ekFile) continue;
    ++files;
    const std::string name = item.Name();
    SCOPED_TRACE(name);
    const int second = std::stoi(name.substr(0, 2));
    const test::WallClock local = test::LocalWallClock(minute + seconds{second});
    char date[48];
    std::snprintf(date, sizeof date, "%s %02d %02d:%02d",
                  test::kMonthAbbreviations[local.month - 1], local.day, local.hour, local.minute);
    char full[80];
    std::snprintf(full, sizeof full, "%s:%02d %04d", date, local.second, local.year);
    const std::string head = "-rw-rw-r--   1 root     root            0 ";

    output.Switches = "";
    EXPECT_EQ(output.UnixLine(item), head + date + " " + name);
    output.Switches = "T";
    EXPECT_EQ(output.UnixLine(item), head + full + " " + name);
    char fact[48];
    std::snprintf(fact, sizeof fact, "modify=202107021200%02d; ", second);
    EXPECT_EQ(output.FactLine(item, mlsFactModify), fact + name);
  }
  EXPECT_EQ(files, 60 * std::size(kMilliseconds));
}

TEST_F(ListDirectoryHandlerTest, MissingFolderGivesAnEmptyListingAndAFileItself) {
  fixture_.Root().WriteFile("file.txt", "x");
  fixture_.Root().WriteFile(".hidden.txt", "x");
  EXPECT_TRUE(List("./nothere").empty());
  EXPECT_TRUE(List("/.hidden.txt/").empty());
  for (const std::string path : {"/file.txt/", "./file.txt"}) {
    SCOPED_TRACE(path);
    const std::vector<TFTPListOutputItem> items = List(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Name(), "file.txt");
    EXPECT_EQ(items[0].Kind, EntryKind::ekFile);
    EXPECT_EQ(items[0].FileSize, 1);
  }
  // The root itself lists its entries.
  const std::vector<TFTPListOutputItem> root = List("/");
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[2].Name(), "file.txt");
}

TEST(RecentWindowTest, FiveMinutesFromTheLastWriteAtTwoSecondResolution) {
  constexpr std::int64_t kNow = 1'700'000'000;
  struct Case {
    std::int64_t last_write;
    bool inside;
  };
  const Case cases[] = {
      {kNow - 4 * 60, true},
      {kNow - 5 * 60 + 2, true},
      {kNow - 5 * 60, false},
      {kNow - 6 * 60, false},
      {kNow, true},
      {kNow + 10 * 60, true},  // dated in the future
      {kNow - 1, true},
      // Odd seconds count from the even second before: 299 s is already five minutes.
      {kNow - 5 * 60 + 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::InsideRecentWindow(c.last_write, kNow), c.inside)
        << "seconds ago: " << kNow - c.last_write;
  }
}

}  // namespace
}  // namespace qftp
