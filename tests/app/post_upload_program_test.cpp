// The post-upload program: started only once an upload completed, with the
// stored file, the user name and the password as three separate arguments
// (no shell in between), a limited number at once, and reaped when it ends.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_processes.h"
#include "support/counting_program.h"
#include "support/file_handler_calls.h"
#include "support/form_fixture.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace qftp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program that writes its arguments, each ended by a NUL byte, to
// `output`; renamed into place so that a reader never sees half of it.
std::string WriteArgumentRecorder(const TempFolder& folder, const std::string& output) {
  const std::string script = folder.Path() + "record-arguments.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << output << ".part'\nmv '"
                        << output << ".part' '" << output << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The NUL-ended arguments in `path` once it exists, or nullopt after 5 s.
std::optional<std::vector<std::string>> WaitForArguments(const std::string& path) {
  if (!WaitUntil([&] { return fs::exists(path); }, 5s, 10ms)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// No ended, unreaped child within `limit` beyond the `earlier` children
// (running or not) that an earlier test's server left behind: a server
// that is gone reaps none of its programs that were still running.
bool NoZombieWithin(std::chrono::milliseconds limit, int earlier) {
  return WaitUntil([earlier] { return CountChildProcesses(true) <= earlier; }, limit, 10ms);
}

class PostUploadProgramTest : public ::testing::Test {
 protected:
  PostUploadProgramTest()
      : earlier_children_(CountChildProcesses(false)),
        output_(scripts_.Path() + "arguments"),
        script_(WriteArgumentRecorder(scripts_, output_)),
        fixture_(Options()) {}

  FormOptions Options() const {
    FormOptions options;
    options.post_run = script_;
    return options;
  }

  const int earlier_children_;
  TempFolder scripts_;
  const std::string output_;
  const std::string script_;
  FormFixture fixture_;
};

TEST_F(PostUploadProgramTest, GetsPathUserAndPasswordAsThreeArgumentsAfterCompletion) {
  const struct {
    std::string user;
    std::string password;
  } cases[] = {
      {"bob", "secret"},
      {"Bob \"the\" Builder", "pass word"},
      {"it's; $(touch pwned) `x` *", "\"quoted\" \\ back'slash"},
      {"", ""},
  };
  const std::string root = fixture_.Root().Path();
  std::size_t started = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    fs::remove(output_);
    FileHandlerCalls calls(fixture_, c.user, c.password);
    const std::unique_ptr<TStream> stream = calls.Store("./Report.pdf");
    ASSERT_NE(stream, nullptr);
    const std::string stored =
        fixture_.Log().Logged().back().substr(LoggedBy(c.user, "File saved: ").size());
    stream->Write("data");
    EXPECT_EQ(fixture_.Log().CountContaining("Execute "), started) << "started before completion";
    stream->Finish();
    const TTransferOutcome completed{TTransferEnd::Completed, 4, "", false};
    stream->TransferEnded(completed);
    stream->TransferEnded(completed);  // once only
    const std::optional<std::vector<std::string>> arguments = WaitForArguments(output_);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{stored, c.user, c.password}));
    EXPECT_EQ(fixture_.Log().CountContaining("Execute "), ++started);
    EXPECT_EQ(fixture_.Log().Logged().back(), "Execute " + script_);
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  for (const std::string& line : fixture_.Log().Logged()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("pass word"), std::string::npos) << line;
  }
  EXPECT_TRUE(NoZombieWithin(5s, earlier_children_));
}

// An upload that did not complete starts nothing and says so in the log; a
// file it made goes when nothing usable can be in it (a local failure, or
// no data connection at all), and stays for the client to resume otherwise.
// An append never removes the file it added to.
TEST_F(PostUploadProgramTest, RefusedOrUnfinishedUploadsStartNothing) {
  FileHandlerCalls calls(fixture_);
  EXPECT_EQ(calls.Store("./tool.exe"), nullptr);
  const std::string root = fixture_.Root().Path();
  fixture_.Root().WriteFile("old.pdf", "old");
  const struct {
    const char* name;
    TTransferEnd end;
    bool append;
    bool removed;
  } cases[] = {
      {"local.pdf", TTransferEnd::LocalFailed, false, true},
      {"unopened.pdf", TTransferEnd::NotOpened, false, true},
      {"network.pdf", TTransferEnd::NetworkFailed, false, false},
      {"aborted.pdf", TTransferEnd::Aborted, false, false},
      {"stopped.pdf", TTransferEnd::Stopped, false, false},
      {"old.pdf", TTransferEnd::LocalFailed, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TStream> stream = calls.Store(std::string("./") + c.name, c.append);
    ASSERT_NE(stream, nullptr);
    stream->SetPosition(stream->Size());
    stream->Write("part");
    stream->TransferEnded({c.end, 4, "the reason", false});
    EXPECT_EQ(fs::exists(root + c.name), !c.removed);
    EXPECT_EQ(fixture_.Log().Logged().back(),
              LoggedBy("bob", "Upload incomplete: " + root + c.name + ", 4 bytes " +
                                  (c.removed ? "removed" : "kept") + " (the reason)"));
  }
  EXPECT_EQ(fixture_.Log().CountContaining("Upload complete"), 0u);
  // An upload that completes afterwards proves the program would have run.
  ASSERT_TRUE(calls.Upload("./done.pdf", "x"));
  const std::optional<std::vector<std::string>> arguments = WaitForArguments(output_);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->at(0), root + "done.pdf");
  EXPECT_EQ(fixture_.Log().CountContaining("Execute "), 1u);
  EXPECT_TRUE(NoZombieWithin(5s, earlier_children_));
}

TEST(PostUploadProgramStartTest, AProgramThatCannotStartIsStillLogged) {
  FormOptions options;
  options.post_run = "/nonexistent/post-upload";
  FormFixture fixture(options);
  FileHandlerCalls calls(fixture);
  ASSERT_TRUE(calls.Upload("./a.pdf", "x"));
  // Started by the queue's thread, not the session's.
  EXPECT_TRUE(fixture.Log().WaitFor("Execute /nonexistent/post-upload"));
  EXPECT_TRUE(fs::exists(fixture.Root().Path() + "a.pdf"));
}

// Uploads go on while the post-upload programs run: those beyond the limit
// (4 by default) wait their turn, and at stop the waiting ones are reported
// and never started.
TEST(PostUploadProgramStartTest, UploadsGoOnWhileProgramsWaitAndStopDropsTheWaitingOnes) {
  const int children = CountChildProcesses(false);
  CountingProgram program(CountingProgram::Hold::kUntilReleased);
  FormOptions options;
  options.post_run = program.Path();
  FormFixture fixture(options);
  FileHandlerCalls calls(fixture, "bob", "s3cr3t");
  // Every upload completes though the first four programs hold on.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(calls.Upload("./" + std::to_string(i) + ".pdf", "x"));
  ASSERT_TRUE(program.WaitForStarts(4));
  fixture.App().Deactivate();
  const std::string root = fixture.Root().Path();
  EXPECT_EQ(fixture.Log().CountContaining("Execute "), 4u);
  EXPECT_EQ(fixture.Log().CountContaining("Not executed: "), 2u);
  EXPECT_EQ(fixture.Log().CountContaining("Not executed: " + root + "4.pdf"), 1u);
  EXPECT_EQ(fixture.Log().CountContaining("Not executed: " + root + "5.pdf"), 1u);
  EXPECT_EQ(fixture.Log().CountContaining("s3cr3t"), 0u);
  program.Release();
  ASSERT_TRUE(program.WaitForEnds(4));
  ASSERT_TRUE(WaitForChildProcessesAtMost(children));
  EXPECT_EQ(program.Starts().size(), 4u);
}

TEST(PostUploadProgramStartTest, ManyQuickProgramsLeaveNoZombie) {
  TempFolder scripts;
  const std::string script = scripts.Path() + "quick.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 3\n";
  fs::permissions(script, fs::perms::owner_all);
  FormOptions options;
  options.post_run = script;
  const int children = CountChildProcesses(false);
  FormFixture fixture(options);
  FileHandlerCalls calls(fixture);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(calls.Upload("./a.pdf", "x"));
  ASSERT_TRUE(fixture.Log().WaitFor("Execute " + script, 20));
  // Each one reaped as it ended.
  EXPECT_TRUE(WaitForChildProcessesAtMost(children));
}

}  // namespace
}  // namespace qftp::test
