// The program's main window: a fixed-size window with the activity log box
// and the "End" button. This header includes no toolkit header, so that code
// outside platform/ can use the window.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qftp::platform {

// Threads: the window is created, used and destroyed on one thread, the
// window thread (the thread that runs Run()); every method says whether it
// is for that thread only. The Post* methods are for any thread: they queue
// the operation and wake the window thread, never touching a widget and never
// waiting for the window thread. The window thread applies queued operations
// one at a time, in the order they were queued, whenever its event loop turns
// (Run(), or WaitAndDispatch() from a test or a caller's own loop).
//
// Log lines must not contain "\n"; one would be shown as a blank.
class MainWindow {
 public:
  // Window thread. Builds the window (not yet shown) and prepares the toolkit
  // for wake-ups from other threads. Every MainWindow of a process must be
  // made on the same thread. Throws std::system_error when the host refuses
  // the window.
  MainWindow();
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Any thread. Whether a display can be opened. Never ends the process
  // (the toolkit's own check would).
  static bool DisplayAvailable();

  // Any thread: queue an operation on the log box, or any call, to run on
  // the window thread.
  void PostInsertTop(std::string line);
  void PostAppend(std::string line);
  void PostClear();
  void PostRepaint();
  // REQUIRES: `call` does not throw.
  void PostCall(std::function<void()> call);

  // Window thread. Called when "End" is clicked or the window is asked to
  // close (close box, window manager). The callee is expected to stop the
  // server and call Close(). Without a callback, the window just closes.
  void SetOnEnd(std::function<void()> on_end);

  // Window thread. Shows the window. REQUIRES: DisplayAvailable().
  void Show();

  // Window thread. Shows the window and runs the event loop until the window
  // is closed. Returns 0.
  int Run();

  // Window thread. Hides the window, which ends Run().
  void Close();

  // Window thread. One turn of the event loop: waits at most `timeout` for
  // an event or a wake-up, handles what came, and applies queued operations.
  // For tests and for callers with a loop of their own.
  void WaitAndDispatch(std::chrono::milliseconds timeout);

  // Window thread. Applies the queued operations now (the event loop also
  // does so by itself).
  void ApplyPending();

  // Window thread. Introspection for tests.
  std::vector<std::string> Lines() const;  // the log box's lines, top first
  std::size_t LineCount() const;           // Lines().size(), cheaply
  std::string Caption() const;
  int Width() const;
  int Height() const;
  // Whether a user could resize the shown window: false when the size hints
  // given to the window system pin it to one size (min = max = current).
  bool Resizable() const;
  bool Shown() const;
  // Clicks "End" as a user would. Returns whether an OnEnd callback ran.
  bool ClickEnd();

 private:
  struct Widgets;  // the toolkit objects; defined where the toolkit is used

  struct Operation {
    enum class Kind { kInsertTop, kAppend, kClear, kCall };
    Kind kind;
    std::string line;            // kInsertTop, kAppend
    std::function<void()> call;  // kCall
  };

  void Queue(Operation operation);
  // Apply a run of lines as one change of the log box: the box's cost per
  // change grows with its length, so a burst of lines must not cost a change
  // per line. `block` holds the lines joined by "\n", in display order.
  void InsertTopBlock(const std::string& block, std::size_t lines);
  void AppendBlock(const std::string& block, std::size_t lines);
  void ClearLines();
  void RequestEnd();

  std::unique_ptr<Widgets> widgets_;
  std::function<void()> on_end_;  // window thread only
  std::size_t line_count_ = 0;    // lines in the log box; window thread only

  std::mutex mutex_;  // guards pending_ and wake_pending_
  std::vector<Operation> pending_;
  // A wake-up is on its way and the queue will be drained; further posts need
  // not wake again. Keeps the toolkit's wake-up pipe from filling (a full
  // pipe would block the posting thread) however many lines are posted.
  bool wake_pending_ = false;
};

}  // namespace qftp::platform
