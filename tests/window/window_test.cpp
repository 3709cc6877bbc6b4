// The main window under a real display: its fixed frame, the activity log
// fed from many threads, and the "End" path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/initial_log_lines.h"
#include "app/window_log.h"
#include "platform/window/main_window.h"

namespace qftp {
namespace {

using namespace std::chrono_literals;
using platform::MainWindow;

constexpr auto kDeadline = 10s;
// The lines the log starts with.
const std::size_t kInitial = app::InitialLogLines().size();

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!MainWindow::DisplayAvailable()) GTEST_SKIP() << "no display (set DISPLAY, run Xvfb)";
    window_ = std::make_unique<MainWindow>();
    log_ = std::make_unique<app::WindowLog>(*window_, app::InitialLogLines());
    window_->Show();
    ASSERT_TRUE(PumpUntil([&] { return window_->Shown() && window_->Lines().size() == kInitial; }));
  }

  // Turns the event loop until `done` holds or the deadline passes.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      window_->WaitAndDispatch(20ms);
    }
    return true;
  }

  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<app::WindowLog> log_;
};

TEST_F(MainWindowTest, HasFixedCaptionAndSize) {
  EXPECT_EQ(window_->Caption(), "Quenmore FTP Utility");
  EXPECT_EQ(window_->Width(), 378);
  EXPECT_EQ(window_->Height(), 257);
  EXPECT_FALSE(window_->Resizable());
}

TEST_F(MainWindowTest, ShowsInitialLinesThenAddressLastAndNewestOnTop) {
  log_->LogAppend(app::HostAddressLogLine("192.0.2.7"));
  std::vector<std::string> expected = app::InitialLogLines();
  expected.push_back("Your computer IP address is : 192.0.2.7");
  ASSERT_TRUE(PumpUntil([&] { return window_->Lines() == expected; }));
  EXPECT_EQ(log_->LineCount(), kInitial + 1);

  log_->LogNewest("12:00:01 192.0.2.9 connected");
  log_->LogNewest("Illegal file : /a\nb");  // a client's name cannot split a line
  expected.insert(expected.begin(), "12:00:01 192.0.2.9 connected");
  expected.insert(expected.begin(), "Illegal file : /a?b");
  ASSERT_TRUE(PumpUntil([&] { return window_->Lines().size() == kInitial + 3; }));
  EXPECT_EQ(window_->Lines(), expected);
  EXPECT_EQ(log_->LineCount(), kInitial + 3);
}

TEST_F(MainWindowTest, KeepsEachThreadsOrderWhenThreadsLogAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kLinesPerThread = 200;
  const std::size_t kTotal = kInitial + kThreads * kLinesPerThread;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          log_->LogNewest("t" + std::to_string(t) + " " + std::to_string(i));
        }
      });
    }
    // The window applies lines while the threads are still logging.
    ASSERT_TRUE(PumpUntil([&] { return window_->LineCount() == kTotal; }));
  }
  EXPECT_EQ(log_->LineCount(), kTotal);

  const std::vector<std::string> lines = window_->Lines();
  // Newest on top: walking down, each thread's lines count down to 0.
  std::vector<int> expected_next(kThreads, kLinesPerThread - 1);
  for (std::size_t row = 0; row < kTotal - kInitial; ++row) {
    int thread = -1;
    int index = -1;
    ASSERT_EQ(std::sscanf(lines[row].c_str(), "t%d %d", &thread, &index), 2) << lines[row];
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(index, expected_next[thread]) << "row " << row;
    expected_next[thread] = index - 1;
  }
  const std::vector<std::string> bottom(lines.end() - static_cast<std::ptrdiff_t>(kInitial),
                                        lines.end());
  EXPECT_EQ(bottom, app::InitialLogLines());
}

TEST_F(MainWindowTest, ClearAndAppendTakeEffectInOrderWithTheLines) {
  // Posted before the window thread looks, so they are applied as one batch.
  std::thread writer([this] {
    log_->LogNewest("before");
    log_->Clear();
    log_->LogNewest("after 1");
    log_->LogAppend("tail 1");
    log_->LogAppend("tail 2");
    log_->LogNewest("after 2");
    log_->LogNewest("after 3");
  });
  writer.join();
  EXPECT_EQ(log_->LineCount(), 5u);
  ASSERT_TRUE(PumpUntil([&] { return window_->LineCount() == 5; }));
  EXPECT_EQ(window_->Lines(),
            (std::vector<std::string>{"after 3", "after 2", "after 1", "tail 1", "tail 2"}));

  log_->Clear();
  EXPECT_EQ(log_->LineCount(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return window_->Lines().empty(); }));
  log_->LogNewest("");
  log_->LogNewest("");
  ASSERT_TRUE(PumpUntil([&] { return window_->LineCount() == 2; }));
  EXPECT_EQ(window_->Lines(), (std::vector<std::string>{"", ""}));
}

TEST_F(MainWindowTest, PostingNeverWaitsForTheWindowThread) {
  // The window thread is busy (not turning its loop) while a connection
  // thread logs a burst of lines: posting must not wait, and the whole burst
  // arrives, in order.
  constexpr int kLines = 20000;
  auto writer = std::async(std::launch::async, [this] {
    for (int i = 0; i < kLines; ++i) log_->LogNewest("line " + std::to_string(i));
    log_->RequestRepaint();
  });
  const bool finished_alone = writer.wait_for(kDeadline) == std::future_status::ready;
  EXPECT_TRUE(finished_alone) << "a post waited for the window thread";
  if (!finished_alone) {
    PumpUntil([&] { return writer.wait_for(0s) == std::future_status::ready; });
  }
  writer.get();
  ASSERT_TRUE(PumpUntil([&] { return window_->LineCount() == kInitial + kLines; }));
  const std::vector<std::string> lines = window_->Lines();
  EXPECT_EQ(lines.front(), "line " + std::to_string(kLines - 1));
  EXPECT_EQ(lines[kLines - 1], "line 0");
}

TEST_F(MainWindowTest, PostedCallsRunOnTheWindowThread) {
  const std::thread::id window_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread poster([&] { window_->PostCall([&] { ran_on = std::this_thread::get_id(); }); });
  poster.join();
  ASSERT_TRUE(PumpUntil([&] { return ran_on != std::thread::id(); }));
  EXPECT_EQ(ran_on, window_thread);
}

TEST_F(MainWindowTest, EndCallsTheCallbackWhichClosesTheWindow) {
  int calls = 0;
  window_->SetOnEnd([&] {
    ++calls;
    log_->LogNewest("12:00:02 192.0.2.9 disonnected");  // a session ending while stopping
    window_->Close();
  });
  EXPECT_TRUE(window_->ClickEnd());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(window_->Shown());
}

TEST_F(MainWindowTest, EndWithoutCallbackJustCloses) {
  EXPECT_FALSE(window_->ClickEnd());
  EXPECT_FALSE(window_->Shown());
}

TEST_F(MainWindowTest, RunReturnsWhenEndIsClicked) {
  window_->SetOnEnd([&] { window_->Close(); });
  // Clicked from the window thread once the loop runs, as a user would.
  window_->PostCall([&] { window_->ClickEnd(); });
  EXPECT_EQ(window_->Run(), 0);
  EXPECT_FALSE(window_->Shown());
}

}  // namespace
}  // namespace qftp
