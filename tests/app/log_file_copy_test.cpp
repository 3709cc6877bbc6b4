// The log's copy in a file: every line, in the order the log got it, from
// any number of threads; the window's emptying leaves the file alone, and a
// client's name cannot split a line there either.
#include "app/log_file_copy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_file_lines.h"
#include "support/recording_log.h"
#include "support/temp_folder.h"

namespace qftp::test {
namespace {

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return UndatedLogFileLines(text.str());
}

TEST(LogFileCopyTest, FileGetsEveryLineInTheLogsOrder) {
  TempFolder folder;
  const std::string path = folder.Path() + "activity.log";
  RecordingLog shown;
  {
    app::LogFileCopy log(shown, path);
    log.LogAppend("start-up line");
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 500; ++i) {
          log.LogNewest("thread " + std::to_string(t) + " line " + std::to_string(i));
          if (t == 0 && i == 250) log.Clear();
        }
      });
    }
    threads.clear();
    log.LogNewest("Illegal file : /a\nb");
  }
  const std::vector<std::string> copied = FileLines(path);
  std::vector<std::string> expected = shown.Logged();
  expected.back() = "Illegal file : /a?b";
  ASSERT_EQ(copied.size(), 1u + 8 * 500 + 1);
  EXPECT_EQ(copied, expected);
  EXPECT_EQ(shown.ClearCount(), 1u);
}

TEST(LogFileCopyTest, WithoutAFileOnlyTheLogGetsTheLines) {
  TempFolder folder;
  const struct {
    std::string path;
    std::size_t notes;  // lines saying the file cannot be opened
  } cases[] = {{"", 0}, {folder.Path() + "missing-folder/activity.log", 1}, {folder.Path(), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingLog shown;
    {
      app::LogFileCopy log(shown, c.path);
      log.LogNewest("a line");
    }
    EXPECT_EQ(shown.CountContaining("cannot be opened"), c.notes);
    EXPECT_EQ(shown.Logged().back(), "a line");
  }
}

}  // namespace
}  // namespace qftp::test
