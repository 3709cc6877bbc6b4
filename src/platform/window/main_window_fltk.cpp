#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/window/main_window.h"

namespace qftp::platform {
namespace {

constexpr const char* kCaption = "Quenmore FTP Utility";
constexpr int kLeft = 287;
constexpr int kTop = 249;
constexpr int kWidth = 378;
constexpr int kHeight = 257;

// Runs every time the event loop turns, on the window thread.
void ApplyPendingOf(void* window) {
  static_cast<MainWindow*>(window)->ApplyPending();
}

}  // namespace

// Declared in dependency order: the display refers to the buffer, the window
// holds the display and the button (each child leaves its window when it is
// destroyed, so members need no raw owning pointers).
struct MainWindow::Widgets {
  Fl_Text_Buffer buffer;
  Fl_Double_Window window{kLeft, kTop, kWidth, kHeight, kCaption};
  Fl_Text_Display log{8, 4, 353, 189};
  Fl_Button end_button{140, 196, 75, 25, "End"};
};

MainWindow::MainWindow() {
  // Makes Fl::awake() usable from other threads; the lock itself is only
  // ever taken by the window thread.
  Fl::lock();
  widgets_ = std::make_unique<Widgets>();
  Fl_Double_Window& window = widgets_->window;
  window.end();
  window.label(kCaption, kCaption);  // caption and task-bar title
  window.color(FL_BACKGROUND_COLOR);
  window.resizable(nullptr);
  window.size_range(kWidth, kHeight, kWidth, kHeight);  // fixed: no resize, no maximise
  window.callback(
      [](Fl_Widget*, void* self) {
        // A Windows form does not close on Escape; only the close box does.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
        static_cast<MainWindow*>(self)->RequestEnd();
      },
      this);

  Fl_Text_Display& log = widgets_->log;
  log.buffer(&widgets_->buffer);
  log.color(FL_BACKGROUND_COLOR);
  log.textsize(12);  // nearest to the 8-point face the layout was made for
  log.wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);  // vertical scrolling only

  widgets_->end_button.callback(
      [](Fl_Widget*, void* self) { static_cast<MainWindow*>(self)->RequestEnd(); }, this);

  Fl::add_check(ApplyPendingOf, this);
}

MainWindow::~MainWindow() {
  Fl::remove_check(ApplyPendingOf, this);
  widgets_.reset();
  Fl::unlock();
}

bool MainWindow::DisplayAvailable() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

void MainWindow::PostRepaint() {
  Queue({Operation::Kind::kCall, {}, [this] { widgets_->window.redraw(); }});
}

void MainWindow::Queue(Operation operation) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(operation));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) Fl::awake();
}

void MainWindow::Show() {
  widgets_->window.show();
}

int MainWindow::Run() {
  Show();
  while (widgets_->window.shown()) Fl::wait();
  return 0;
}

void MainWindow::Close() {
  widgets_->window.hide();
  Fl::awake();  // a loop about to sleep must see that the window is gone
}

void MainWindow::WaitAndDispatch(std::chrono::milliseconds timeout) {
  Fl::wait(std::chrono::duration<double>(timeout).count());
  // The loop applies the queue before it sleeps; apply what the wake-up
  // brought as well, so the caller sees it at once.
  ApplyPending();
}

// The box holds its lines joined by "\n" with no "\n" after the last one, so
// the line count cannot be read from the text alone (one empty line and no
// line look the same); it is kept beside it.
void MainWindow::InsertTopBlock(const std::string& block, std::size_t lines) {
  Fl_Text_Buffer& buffer = widgets_->buffer;
  if (line_count_ == 0) {
    buffer.text(block.c_str());
  } else {
    buffer.insert(0, (block + "\n").c_str());
  }
  line_count_ += lines;
}

void MainWindow::AppendBlock(const std::string& block, std::size_t lines) {
  Fl_Text_Buffer& buffer = widgets_->buffer;
  if (line_count_ == 0) {
    buffer.text(block.c_str());
  } else {
    buffer.append(("\n" + block).c_str());
  }
  line_count_ += lines;
}

void MainWindow::ClearLines() {
  widgets_->buffer.text("");
  line_count_ = 0;
}

std::vector<std::string> MainWindow::Lines() const {
  std::vector<std::string> lines;
  if (line_count_ == 0) return lines;
  const std::unique_ptr<char, decltype(&std::free)> text(widgets_->buffer.text(), &std::free);
  std::string_view rest(text.get());
  while (true) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::string MainWindow::Caption() const {
  const char* label = widgets_->window.label();
  return label == nullptr ? std::string() : std::string(label);
}

int MainWindow::Width() const {
  return widgets_->window.w();
}

int MainWindow::Height() const {
  return widgets_->window.h();
}

bool MainWindow::Resizable() const {
  Fl_Double_Window& window = widgets_->window;
  if (!window.shown()) return window.resizable() != nullptr;
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(fl_display, fl_xid(&window), &hints, &supplied) == 0) return true;
  const bool pinned = (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0 &&
                      hints.min_width == hints.max_width && hints.min_height == hints.max_height &&
                      hints.min_width == window.w() && hints.min_height == window.h();
  return !pinned;
}

bool MainWindow::Shown() const {
  return widgets_->window.shown() != 0;
}

bool MainWindow::ClickEnd() {
  const bool has_callback = static_cast<bool>(on_end_);
  widgets_->end_button.do_callback();
  return has_callback;
}

}  // namespace qftp::platform
