// The host-neutral half of the main window: log lines and calls queued from
// any thread, applied in order on the window thread. Each host's file makes
// the widgets, wakes the window thread (Queue) and changes the log box.
#include "platform/window/main_window.h"

#include <utility>

namespace qftp::platform {
namespace {

// One log entry is one line of the log box.
std::string OneLine(std::string line) {
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

}  // namespace

void MainWindow::PostInsertTop(std::string line) {
  Queue({Operation::Kind::kInsertTop, OneLine(std::move(line)), {}});
}

void MainWindow::PostAppend(std::string line) {
  Queue({Operation::Kind::kAppend, OneLine(std::move(line)), {}});
}

void MainWindow::PostClear() {
  Queue({Operation::Kind::kClear, {}, {}});
}

void MainWindow::PostCall(std::function<void()> call) {
  Queue({Operation::Kind::kCall, {}, std::move(call)});
}

void MainWindow::ApplyPending() {
  std::vector<Operation> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    wake_pending_ = false;
  }
  using Kind = Operation::Kind;
  for (std::size_t i = 0; i < batch.size();) {
    const Kind kind = batch[i].kind;
    if (kind == Kind::kClear || kind == Kind::kCall) {
      if (kind == Kind::kClear) {
        ClearLines();
      } else {
        batch[i].call();
      }
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < batch.size() && batch[end].kind == kind) ++end;
    std::string block;
    for (std::size_t k = 0; k < end - i; ++k) {
      // Lines inserted at the top show the latest first.
      const std::string& line = batch[kind == Kind::kInsertTop ? end - 1 - k : i + k].line;
      if (k > 0) block += '\n';
      block += line;
    }
    if (kind == Kind::kInsertTop) {
      InsertTopBlock(block, end - i);
    } else {
      AppendBlock(block, end - i);
    }
    i = end;
  }
}

void MainWindow::SetOnEnd(std::function<void()> on_end) {
  on_end_ = std::move(on_end);
}

void MainWindow::RequestEnd() {
  if (on_end_) {
    on_end_();
  } else {
    Close();
  }
}

std::size_t MainWindow::LineCount() const {
  return line_count_;
}

}  // namespace qftp::platform
