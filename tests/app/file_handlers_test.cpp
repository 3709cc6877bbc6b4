// The drop box's file policy at handler level: which uploads are accepted and
// under which name they are stored, appends, the log lines, downloads within
// the recent-file window; SIZE, MDTM and DELE over the control connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/errors.h"
#include "support/file_handler_calls.h"
#include "support/form_fixture.h"
#include "support/temp_folder.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;

// The one refusal that both the SIZE and the MDTM table expect for a missing name, for a folder
// and for a command without an argument, so a client cannot tell these apart by the reply.
const std::string kNotFound = "550 File not found.\r\n";

// The files below `root`, relative, sorted.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  // Folders are walked but not listed, so an empty result means "no file", not "no folder". The
  // iteration order is unspecified, which is why the list is sorted before tests compare it with a
  // fixed one.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The last suffix decides, in any letter case: "h.pdf.exe" is refused although it contains ".pdf",
// and so is a name without a suffix. With ignore_extension set, both kinds pass. Every case builds
// its own fixture, so the folder listing and the log hold the traces of that single upload.
TEST(StoreHandlerTest, ExtensionRule) {
  const struct {
    std::string path;
    bool ignore_extension;
    bool accepted;
  } cases[] = {
      {"./a.pdf", false, true},  {"./b.PDF", false, true},      {"./c.JpEg", false, true},
      {"./d.TIFF", false, true}, {"./e.Xml", false, true},      {"./f.exe", false, false},
      {"./g", false, false},     {"./h.pdf.exe", false, false}, {"./i.pdf/", false, false},
      {"./j.exe", true, true},   {"./k", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.ignore_extension ? " ignoring extensions" : ""));
    FormOptions options;
    options.ignore_extension = c.ignore_extension;
    FormFixture fixture(options);
    FileHandlerCalls calls(fixture);
    const std::string root = fixture.Root().Path();
    // Drops the leading "./", so "./a.pdf" becomes "a.pdf". The result is appended directly to the
    // root, which therefore has to end in a separator. For "./i.pdf/" the trailing slash stays and
    // is expected in the log line as well.
    const std::string stored = c.path.substr(2);
    EXPECT_EQ(calls.Upload(c.path, "x"), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(FilesBelow(root), std::vector<std::string>{stored});
      // The saved line comes before the completion line, and the count has no singular form: one
      // byte is logged as "1 bytes".
      EXPECT_EQ(fixture.Log().Logged(),
                (std::vector<std::string>{
                    LoggedBy("bob", "File saved: " + root + stored),
                    LoggedBy("bob", "Upload complete: " + root + stored + ", 1 bytes")}));
    } else {
      // A refused upload must not leave even an empty file behind.
      EXPECT_TRUE(FilesBelow(root).empty());
      EXPECT_EQ(fixture.Log().Logged(),
                std::vector<std::string>{LoggedBy("bob", "Illegal file : " + root + stored)});
    }
  }
}

TEST(StoreHandlerTest, EveryListedExtensionInAnyLetterCase) {
  FormFixture fixture;
  FileHandlerCalls calls(fixture);
  // All uploads share one folder. The stems "lower" and "upper" keep the two spellings of an
  // extension from clashing, even where the file system ignores letter case.
  for (const std::string extension : {"pdf", "tif", "jpg", "jpeg", "tiff", "csv", "hps", "doc",
                                      "rtf", "xls", "txt", "ppt", "xml"}) {
    std::string upper = extension;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(calls.Upload("./lower." + extension, "x")) << extension;
    EXPECT_TRUE(calls.Upload("./upper." + upper, "x")) << upper;
  }
  EXPECT_EQ(fixture.Log().CountContaining("Illegal file"), 0u);
}

// The first upload keeps its name as sent. A clash puts a number before the extension and writes
// the extension in lower case, so a second "Report.PDF" becomes "Report(1).pdf". "report.pdf"
// counts as a free name, which needs a file system that tells letter cases apart. In "sub" the
// leading dot of ".Report.PDF" is dropped, so the next upload clashes with it and numbering starts
// again at 1.
TEST(StoreHandlerTest, ClashesGetNumberedNamesAndNothingIsOverwritten) {
  FormFixture fixture;
  FileHandlerCalls calls(fixture);
  const std::string root = fixture.Root().Path();
  const struct {
    std::string path;
    std::string stored;
  } uploads[] = {
      {"./Report.PDF", "Report.PDF"},          {"./Report.PDF", "Report(1).pdf"},
      {"./Report.PDF", "Report(2).pdf"},       {"./report.pdf", "report.pdf"},
      {"./sub/.Report.PDF", "sub/Report.PDF"}, {"./sub/Report.PDF", "sub/Report(1).pdf"},
  };
  // Uploads do not create missing folders, so "sub" has to exist before the last two rows run.
  fs::create_directory(root + "sub");
  std::vector<std::string> logged;
  for (const auto& upload : uploads) {
    const std::string content = "content of " + upload.stored;
    // The rows build on each other: each expected name depends on the files stored before it, so
    // the first failure ends the test.
    ASSERT_TRUE(calls.Upload(upload.path, content));
    logged.push_back(LoggedBy("bob", "File saved: " + root + upload.stored));
    logged.push_back(LoggedBy("bob", "Upload complete: " + root + upload.stored + ", " +
                                         std::to_string(content.size()) + " bytes"));
  }
  // Read back only after the last upload. Each content names its own file, so a later upload that
  // overwrote an earlier one would show here.
  for (const auto& upload : uploads) {
    EXPECT_EQ(ReadFile(root + upload.stored), "content of " + upload.stored) << upload.stored;
  }
  EXPECT_EQ(fixture.Log().Logged(), logged);
}

// With no extension to keep at the end, the number is simply appended to the name. The extension
// rule has to be off, or "noext" would be refused.
TEST(StoreHandlerTest, ClashesOfNamesWithoutExtension) {
  FormOptions options;
  options.ignore_extension = true;
  FormFixture fixture(options);
  FileHandlerCalls calls(fixture);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(calls.Upload("./noext", "x"));
  EXPECT_EQ(FilesBelow(fixture.Root().Path()),
            (std::vector<std::string>{"noext", "noext(1)", "noext(2)"}));
}

// The saved line is written before the file is opened, so a failed open still leaves it in the
// log, once for each of the two attempts. Appending gives the same error, because with no file to
// resume it stores a new one.
TEST(StoreHandlerTest, MissingSubFolderFailsAfterTheSavedLine) {
  FormFixture fixture;
  FileHandlerCalls calls(fixture);
  const std::string root = fixture.Root().Path();
  for (const bool append : {false, true}) {
    try {
      calls.Store("./nosuch/a.txt", append);
      ADD_FAILURE() << "stored into a missing folder";
    } catch (const EngineError& error) {
      // The client's path, never the storage's.
      EXPECT_EQ(std::string(error.what()), "Folder not found: /nosuch.");
    }
  }
  EXPECT_EQ(fixture.Log().Logged(),
            std::vector<std::string>(2, LoggedBy("bob", "File saved: " + root + "nosuch/a.txt")));
  // The failure must not have created the folder on the way.
  EXPECT_FALSE(fs::exists(root + "nosuch"));
}

// Pins both sides of the limit. With 501 lines the log is emptied and holds just the upload's own
// two lines, so the emptying comes before the saved line. With 500 it grows to 502: the saved line
// makes it 501, yet the end of the upload does not empty it.
TEST(StoreHandlerTest, LogIsEmptiedOnlyWhenItHoldsMoreThan500Lines) {
  for (const std::size_t before : {500u, 501u}) {
    SCOPED_TRACE(before);
    FormFixture fixture;
    FileHandlerCalls calls(fixture);
    for (std::size_t i = 0; i < before; ++i) fixture.Log().LogNewest("line");
    ASSERT_TRUE(calls.Upload("./a.txt", "x"));
    const bool emptied = before > 500;
    EXPECT_EQ(fixture.Log().ClearCount(), emptied ? 1u : 0u);
    EXPECT_EQ(fixture.Log().LineCount(), emptied ? 2u : before + 2);
  }
}

// A file changed 4 minutes ago is resumed: "abc" plus "def" gives 6 bytes under the same name. At
// 6 minutes it is too old, so the bytes go to "part(1).txt" and the original keeps its 3. Without
// a file the append acts as a plain upload.
TEST(StoreHandlerTest, AppendResumesARecentFileOtherwiseStoresANewOne) {
  const struct {
    std::string name;
    std::chrono::seconds age;
    bool exists;
    std::string appended_to;  // the file that receives the bytes
  } cases[] = {
      {"part.txt", std::chrono::minutes(4), true, "part.txt"},
      {"part.txt", std::chrono::minutes(6), true, "part(1).txt"},
      {"new.txt", std::chrono::seconds(0), false, "new.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.age.count()) + "s old");
    FormFixture fixture;
    FileHandlerCalls calls(fixture);
    const std::string root = fixture.Root().Path();
    if (c.exists) {
      fixture.Root().WriteFile(c.name, "abc");
      // Must follow the write, which would set the modification time back to now.
      SetModifiedAgo(root + c.name, c.age);
    }
    ASSERT_TRUE(calls.Upload("./" + c.name, "def", true));
    EXPECT_EQ(ReadFile(root + c.appended_to),
              c.appended_to == c.name && c.exists ? "abcdef" : "def");
    if (c.exists) {
      EXPECT_EQ(fs::file_size(root + c.name), c.appended_to == c.name ? 6u : 3u);
    }
    // The completion line counts the bytes of this upload, 3 even where the resumed file now has
    // 6.
    EXPECT_EQ(fixture.Log().Logged(),
              (std::vector<std::string>{
                  LoggedBy("bob", "File saved: " + root + c.appended_to),
                  LoggedBy("bob", "Upload complete: " + root + c.appended_to + ", 3 bytes")}));
  }
}

// The file exists and is fresh, so it would qualify for resuming; its extension still gets the
// append refused, and its content stays as it was.
TEST(StoreHandlerTest, AppendKeepsTheExtensionRule) {
  FormFixture fixture;
  FileHandlerCalls calls(fixture);
  fixture.Root().WriteFile("tool.exe", "abc");
  EXPECT_FALSE(calls.Upload("./tool.exe", "def", true));
  EXPECT_EQ(ReadFile(fixture.Root().Path() + "tool.exe"), "abc");
  EXPECT_EQ(fixture.Log().Logged(),
            std::vector<std::string>{
                LoggedBy("bob", "Illegal file : " + fixture.Root().Path() + "tool.exe")});
}

TEST(StoreHandlerTest, SimultaneousUploadsOfOneNameGetDistinctFiles) {
  constexpr int kUploads = 50;
  FormFixture fixture;
  const std::string root = fixture.Root().Path();
  // The count has to equal the number of threads: with fewer arrivals, every thread would wait in
  // the latch forever.
  std::latch start(kUploads);
  std::vector<std::thread> uploaders;
  for (int i = 0; i < kUploads; ++i) {
    // The loop counter is copied because it changes while the threads run. The fixture and the
    // latch are shared by reference, which holds because all threads are joined before either goes
    // away.
    uploaders.emplace_back([&fixture, &start, i] {
      FileHandlerCalls calls(fixture);
      start.arrive_and_wait();
      calls.Upload("./Report.PDF", std::to_string(i));
    });
  }
  for (std::thread& uploader : uploaders) uploader.join();

  const std::vector<std::string> files = FilesBelow(root);
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kUploads));
  std::set<std::string> names(files.begin(), files.end());
  std::set<std::string> contents;
  for (const std::string& file : files) contents.insert(ReadFile(root + file));
  EXPECT_TRUE(names.count("Report.PDF"));
  // The numbers must run from 1 to 49 without a gap, next to the one plain "Report.PDF".
  for (int n = 1; n < kUploads; ++n) {
    EXPECT_TRUE(names.count("Report(" + std::to_string(n) + ").pdf")) << n;
  }
  // Each thread wrote its own number, so 50 distinct contents show that no upload replaced or
  // mixed with another.
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kUploads));
  EXPECT_EQ(fixture.Log().CountContaining("File saved: "), static_cast<std::size_t>(kUploads));
}

// Another program deletes a file while it is uploaded: the upload fails
// (never confirmed) and its cleanup leaves alone the file that a later
// upload made under the freed name.
TEST(StoreHandlerTest, UploadOfADeletedFileFailsAndLeavesItsNameToTheNextOne) {
  FormFixture fixture;
  FileHandlerCalls first(fixture);
  FileHandlerCalls second(fixture);
  const std::string root = fixture.Root().Path();
  // Store already creates the file, which is why it can be removed below while the stream is still
  // open.
  const std::unique_ptr<TStream> gone = first.Store("./a.pdf");
  ASSERT_TRUE(gone);
  gone->Write("first");
  ASSERT_TRUE(fs::remove(root + "a.pdf"));
  ASSERT_TRUE(second.Upload("./a.pdf", "second"));
  // Finish reports the deletion, then TransferEnded runs the cleanup. By that time "a.pdf" is the
  // second upload's file, so a cleanup that removed by name alone would destroy it.
  EXPECT_THROW(gone->Finish(), TStreamError);
  gone->TransferEnded(
      {TTransferEnd::LocalFailed, 5, "the file was deleted during the upload", false});
  EXPECT_EQ(FilesBelow(root), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(ReadFile(root + "a.pdf"), "second");
  // Both uploads log the same path, since the name was free again for the second. The failed one
  // ends with its own 5 bytes ("first") and the reason passed to TransferEnded.
  EXPECT_EQ(fixture.Log().Logged(),
            (std::vector<std::string>{
                LoggedBy("bob", "File saved: " + root + "a.pdf"),
                LoggedBy("bob", "File saved: " + root + "a.pdf"),
                LoggedBy("bob", "Upload complete: " + root + "a.pdf, 6 bytes"),
                LoggedBy("bob", "Upload incomplete: " + root +
                                    "a.pdf, 5 bytes removed (the file was deleted during the "
                                    "upload)")}));
}

// The post-upload program gets the stored file only while it is there as
// the upload left it: one deleted or changed between the upload's Finish
// (which gives the file back) and its end is logged instead.
TEST(StoreHandlerTest, PostUploadProgramOnlyForTheFileAsStored) {
  TempFolder scratch;
  const std::string script = scratch.Path() + "post.sh";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before anything runs it.
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  const struct {
    std::string name;
    // Runs between Finish and TransferEnded, the gap in which another program can still touch the
    // stored file.
    std::function<void(const std::string&)> meanwhile;
    std::string why;  // empty: the program starts
  } cases[] = {
      {"untouched", [](const std::string&) {}, ""},
      {"deleted", [](const std::string& path) { fs::remove(path); },
       "the file was deleted after the upload"},
      {"changed", [](const std::string& path) { std::ofstream(path, std::ios::app) << "+"; },
       "the file changed after the upload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormOptions options;
    options.post_run = script;
    FormFixture fixture(options);
    FileHandlerCalls calls(fixture);
    const std::string path = fixture.Root().Path() + "a.pdf";
    const std::unique_ptr<TStream> stream = calls.Store("./a.pdf");
    ASSERT_TRUE(stream);
    stream->Write("content");
    stream->Finish();
    c.meanwhile(path);
    // The transfer itself completed with the 7 bytes of "content", so the completion line is
    // expected in all three cases; only the program start depends on the file's state.
    stream->TransferEnded({TTransferEnd::Completed, 7, "", false});
    std::vector<std::string> expected = {LoggedBy("bob", "File saved: " + path),
                                         LoggedBy("bob", "Upload complete: " + path + ", 7 bytes")};
    if (c.why.empty()) {
      // The start is logged asynchronously, so the test waits for the line before it compares the
      // whole log.
      ASSERT_TRUE(fixture.Log().WaitFor("Execute " + script));
      expected.push_back("Execute " + script);
    } else {
      expected.push_back(LoggedBy("bob", "Not executed: " + path + " (" + c.why + ")"));
    }
    // Nothing else was queued: nothing is left to drop.
    fixture.App().Deactivate();
    EXPECT_EQ(fixture.Log().Logged(), expected);
  }
}

// Files of 0 and 4 minutes are handed out, one of 6 minutes is refused with an exception. A time
// in the future, written here as a negative age, counts as recent.
TEST(RetrieveHandlerTest, OnlyFilesInsideTheRecentWindow) {
  FormFixture fixture;
  FileHandlerCalls calls(fixture);
  const std::string root = fixture.Root().Path();
  const struct {
    std::string name;
    std::chrono::seconds age;
    bool handed_out;
  } cases[] = {
      {"fresh.pdf", std::chrono::seconds(0), true},
      {"four.pdf", std::chrono::minutes(4), true},
      {"six.pdf", std::chrono::minutes(6), false},
      {"future.pdf", -std::chrono::minutes(60), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.Root().WriteFile(c.name, "bytes of " + c.name);
    SetModifiedAgo(root + c.name, c.age);
    if (!c.handed_out) {
      try {
        calls.Retrieve("./" + c.name);
        ADD_FAILURE() << "handed out";
      } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "File is older than five minutes: past the download window.");
      }
      continue;
    }
    const std::unique_ptr<TStream> stream = calls.Retrieve("./" + c.name);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Size(), static_cast<std::int64_t>(("bytes of " + c.name).size()));
    EXPECT_EQ(ReadAll(*stream), "bytes of " + c.name);
    EXPECT_NE(stream->File(), nullptr);
  }
  // Neither handing out a file nor refusing one writes a log line at this level.
  EXPECT_TRUE(fixture.Log().Logged().empty());
}

// A folder gets the same message as a missing file, so the error does not reveal that the name
// exists.
TEST(RetrieveHandlerTest, MissingFileOrFolderIsNotFound) {
  FormFixture fixture;
  FileHandlerCalls calls(fixture);
  fs::create_directory(fixture.Root().Path() + "folder");
  for (const char* path : {"./missing.pdf", "./folder"}) {
    try {
      calls.Retrieve(path);
      ADD_FAILURE() << path << " handed out";
    } catch (const EngineError& error) {
      EXPECT_EQ(std::string(error.what()), "File not found.") << path;
    }
  }
}

TEST(SizeCommandTest, SizesFilesAndRefusesMissingOnesAndFolders) {
  FormFixture fixture;
  const std::string root = fixture.Root().Path();
  fixture.Root().WriteFile("report.pdf", std::string(1234, 'x'));
  fixture.Root().WriteFile("sub/empty.txt");
  fs::create_directory(root + "folder");
  // Beyond 32 bits; sparse, so it costs no disk.
  fixture.Root().WriteFile("big.pdf");
  // 5 * 2^30 = 5368709120, the figure expected in the reply. The LL suffix matters: the shift
  // would overflow a 32-bit int.
  fs::resize_file(root + "big.pdf", 5LL << 30);

  LoopbackClient anonymous_first = fixture.Connect();
  // The file exists, so this reply shows that the login is checked before the path is looked up.
  EXPECT_EQ(Exchange(anonymous_first, "SIZE report.pdf"), "530 Not logged in.\r\n");

  const struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"SIZE report.pdf", "213 1234\r\n"},
      {"SIZE /report.pdf", "213 1234\r\n"},
      {"SIZE sub/empty.txt", "213 0\r\n"},
      {"SIZE big.pdf", "213 5368709120\r\n"},
      {"SIZE missing.pdf", kNotFound},
      {"SIZE folder", kNotFound},
      {"SIZE", kNotFound},
  };
  // One connection serves all rows, so a refusal must leave the session usable for the next
  // command.
  LoopbackClient client = fixture.ConnectLoggedIn();
  for (const auto& c : cases) EXPECT_EQ(Exchange(client, c.line), c.reply) << c.line;
}

TEST(MdtmCommandTest, DatesFilesInUtcAndRefusesMissingOnesAndFolders) {
  using namespace std::chrono;
  FormFixture fixture;
  const std::string root = fixture.Root().Path();
  fixture.Root().WriteFile("report.pdf", "x");
  fixture.Root().WriteFile("sub/late note.txt", "y");
  fs::create_directory(root + "folder");
  // 2026-01-02 03:04:05 UTC, which the reply writes without separators as 20260102030405.
  const sys_seconds stamp = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  // File times use a clock with its own epoch, so the system time has to be converted before it is
  // set.
  fs::last_write_time(root + "report.pdf", file_clock::from_sys(stamp));
  // Whole seconds, never rounded up.
  fs::last_write_time(root + "sub/late note.txt",
                      file_clock::from_sys(stamp + hours{24} + milliseconds{999}));

  LoopbackClient anonymous = fixture.Connect();
  EXPECT_EQ(Exchange(anonymous, "MDTM report.pdf"), "530 Not logged in.\r\n");

  // The second file is a day and 999 ms later: the day moves to 03 and the fraction is dropped.
  // Its name contains a space, so the rest of the line is taken as the path. "../report.pdf"
  // resolves to the file in the root, since ".." does not climb above it. A leading timestamp is
  // answered as not implemented rather than looked up as part of a name.
  const struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"MDTM report.pdf", "213 20260102030405\r\n"},
      {"MDTM /report.pdf", "213 20260102030405\r\n"},
      {"MDTM sub/late note.txt", "213 20260103030405\r\n"},
      {"MDTM missing.pdf", kNotFound},
      {"MDTM folder", kNotFound},
      {"MDTM sub", kNotFound},
      {"MDTM", kNotFound},
      {"MDTM ../report.pdf", "213 20260102030405\r\n"},
      {"MDTM 20240101120000 report.pdf", "550 \"MDTM\" Command not implemented.\r\n"},
  };
  LoopbackClient client = fixture.ConnectLoggedIn();
  for (const auto& c : cases) EXPECT_EQ(Exchange(client, c.line), c.reply) << c.line;
  // The time-setting form changed nothing.
  EXPECT_EQ(fs::last_write_time(root + "report.pdf"), file_clock::from_sys(stamp));
}

}  // namespace
}  // namespace qftp::test
