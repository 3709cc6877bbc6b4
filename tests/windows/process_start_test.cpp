// Starting the post-upload program on Windows: a program whose path has
// blanks, started with arguments full of blanks, quotes and backslashes,
// receives each of them exactly; the quoting survives the system's split,
// and a batch file gets them through the command interpreter as plain text.
#include "platform/process/process_start.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/command_line.h"
#include "platform/process/termination_signals.h"
#include "windows/temp_folder.h"

namespace qftp::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kTrickyArguments = {
    "C:\\Drop Box\\Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x97\xA5\xE6\x9C\xAC.txt",
    "user \"quoted\"",
    "pass\\\\\"word\\",
    "",
    "C:\\trailing folder\\",
    "\t",
    "plain",
    "a\\\\b",
    "& | > %PATH% ^",  // what a shell would act on arrives as text
};

std::vector<std::string> Split(const std::string& command_line) {
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(WideFromUtf8(command_line).c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(split[i]));
  ::LocalFree(split);
  return arguments;
}

TEST(WindowsCommandLineTest, TheSystemsSplitGivesEveryArgumentBack) {
  EXPECT_EQ(Split(BuildCommandLine("C:\\Program Files\\tool.exe", kTrickyArguments)),
            kTrickyArguments);
  for (const std::string& argument : kTrickyArguments) {
    EXPECT_EQ(Split("x.exe " + QuoteCommandLineArgument(argument)),
              std::vector<std::string>{argument})
        << argument;
  }
}

std::vector<std::string> WaitForRecord(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

TEST(WindowsProcessStarterTest, ArgumentsArriveExactly) {
  const test::WindowsTempFolder folder;
  const fs::path recorder =
      fs::path(WideFromUtf8(ExecutablePath())).parent_path() / L"record_arguments.exe";
  ASSERT_TRUE(fs::exists(recorder)) << recorder;
  // A program folder and name with blanks and a character outside ASCII.
  const fs::path tools = folder.path() / L"my tools \u00E9";
  fs::create_directory(tools);
  const fs::path program = tools / L"record args.exe";
  fs::copy_file(recorder, program);
  const fs::path record = folder.path() / L"record \u65E5.bin";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QFTP_RECORD_FILE", record.c_str()));

  ProcessStarter starter;
  ASSERT_TRUE(starter.Start(Utf8FromWide(program.wstring()), kTrickyArguments));
  EXPECT_EQ(WaitForRecord(record), kTrickyArguments);
  ::SetEnvironmentVariableW(L"QFTP_RECORD_FILE", nullptr);
}

TEST(WindowsProcessStarterTest, MissingProgramsAndUnquotableBatchArgumentsAreNotStarted) {
  const test::WindowsTempFolder folder;
  ProcessStarter starter;
  EXPECT_FALSE(starter.Start(folder.Utf8() + "absent.exe", {"a", "b", "c"}));
  const fs::path batch = folder.path() / L"after.bat";
  std::ofstream(batch) << "@exit 0\r\n";
  // The command interpreter would expand the variable whatever the quoting.
  EXPECT_FALSE(starter.Start(Utf8FromWide(batch.wstring()), {"%PATH%", "user", "pass"}));
  EXPECT_FALSE(starter.Start(Utf8FromWide(batch.wstring()), {"file", "us\"er", "pass"}));
  // No search of the path: a bare name is not looked for elsewhere.
  EXPECT_FALSE(starter.Start("cmd.exe", {"/c", "exit"}));
}

TEST(WindowsProcessStarterTest, BatchFilesGetTheirArgumentsAsText) {
  const test::WindowsTempFolder folder;
  const fs::path tools = folder.path() / L"my tools";
  fs::create_directory(tools);
  const fs::path batch = tools / L"after run.bat";
  const fs::path record = folder.path() / L"batch record.txt";
  // Each argument arrives in quotes; what the interpreter would act on
  // outside them stays text.
  std::ofstream(batch) << "@echo %1 %2 %3>\"%QFTP_BATCH_RECORD%\"\r\n";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QFTP_BATCH_RECORD", record.c_str()));

  ProcessStarter starter;
  ASSERT_TRUE(
      starter.Start(Utf8FromWide(batch.wstring()), {"C:\\in box\\a&b.txt", "us|er", "p^w (x)<y>"}));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);  // the interpreter writes after creating
  std::ifstream in(record);            // text mode: the line's CR goes
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "\"C:\\in box\\a&b.txt\" \"us|er\" \"p^w (x)<y>\"");
  ::SetEnvironmentVariableW(L"QFTP_BATCH_RECORD", nullptr);
}

}  // namespace
}  // namespace qftp::platform
