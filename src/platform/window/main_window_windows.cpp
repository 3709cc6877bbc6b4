#include <windows.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/files/text_encoding.h"
#include "platform/window/main_window.h"

namespace qftp::platform {
namespace {

constexpr const wchar_t* kCaption = L"Quenmore FTP Utility";
constexpr const wchar_t* kClassName = L"QuenmoreFtpMainWindow";
constexpr const wchar_t* kFontFace = L"MS Sans Serif";
constexpr int kFontPoints = 8;
constexpr int kLeft = 287;
constexpr int kTop = 249;
constexpr int kWidth = 378;
constexpr int kHeight = 257;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Not IDOK or IDCANCEL: the dialog keys (Enter, Escape) must not end the
// program; only a click on "End" does.
constexpr int kEndButtonId = 100;
constexpr int kLogId = 101;

// Posted once per batch of queued operations.
constexpr UINT kWakeMessage = WM_APP + 1;

struct WindowDestroyer {
  void operator()(HWND window) const { ::DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

struct FontDeleter {
  void operator()(HFONT font) const { ::DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The window class, registered for as long as a window of it may exist.
class WindowClass {
 public:
  WindowClass(HINSTANCE instance, WNDPROC procedure) : instance_(instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour brush: owned by the system, never deleted.
    window_class.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    window_class.lpszClassName = kClassName;
    // A second window of the process finds the class already there and
    // leaves its removal to the first.
    registered_ = ::RegisterClassExW(&window_class) != 0;
  }
  ~WindowClass() {
    if (registered_) ::UnregisterClassW(kClassName, instance_);
  }
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;

 private:
  HINSTANCE instance_;
  bool registered_ = false;
};

// The classic dialog face at the screen's resolution.
UniqueFont MakeDialogFont() {
  const HDC screen = ::GetDC(nullptr);
  const int pixels_per_inch = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  const int height = -::MulDiv(kFontPoints, pixels_per_inch, 72);
  return UniqueFont(::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_SWISS, kFontFace));
}

// The log box's lines are separated by CR LF; a CR inside a line would split
// it, and becomes a blank like a line feed.
std::wstring WideLines(const std::string& block) {
  std::wstring wide;
  for (wchar_t c : WideFromUtf8(block)) {
    if (c == L'\r') c = L' ';
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  return wide;
}

std::wstring TextOf(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

}  // namespace

// Members are released last to first: the window goes first (taking its
// child controls with it), then the font the controls drew with, then the
// class the window was made of.
struct MainWindow::Widgets {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WindowClass window_class{instance, Procedure};
  UniqueFont font = MakeDialogFont();
  UniqueWindow window;
  HWND log = nullptr;         // child of `window`, destroyed with it
  HWND end_button = nullptr;  // child of `window`, destroyed with it

  Widgets() = default;
  // The owner is being destroyed: the messages the window gets while it is
  // destroyed must not reach it.
  ~Widgets() {
    if (window) ::SetWindowLongPtrW(window.get(), GWLP_USERDATA, 0);
  }
  Widgets(const Widgets&) = delete;
  Widgets& operator=(const Widgets&) = delete;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The window's messages, for the MainWindow it belongs to.
  static LRESULT Handle(MainWindow& owner, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

LRESULT CALLBACK MainWindow::Widgets::Procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* owner = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (owner == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return Handle(*owner, window, message, wparam, lparam);
}

LRESULT MainWindow::Widgets::Handle(MainWindow& owner, HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) {
  switch (message) {
    case kWakeMessage:
      owner.ApplyPending();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kEndButtonId && HIWORD(wparam) == BN_CLICKED) {
        owner.RequestEnd();
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closing goes through the same stop as "End"; the callee hides the
      // window, which stays until the MainWindow goes.
      owner.RequestEnd();
      return 0;
    case WM_GETMINMAXINFO: {
      // Minimum and maximum both the designed size: the window cannot be
      // resized, not even by the window manager.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {kWidth, kHeight};
      limits->ptMaxTrackSize = {kWidth, kHeight};
      limits->ptMaxSize = {kWidth, kHeight};
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // A read-only edit control asks as a static one: paint it button-face.
      if (reinterpret_cast<HWND>(lparam) == owner.widgets_->log) {
        const auto device = reinterpret_cast<HDC>(wparam);
        ::SetTextColor(device, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(device, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

MainWindow::MainWindow() : widgets_(std::make_unique<Widgets>()) {
  Widgets& w = *widgets_;
  w.window.reset(::CreateWindowExW(0, kClassName, kCaption, kStyle, kLeft, kTop, kWidth, kHeight,
                                   nullptr, nullptr, w.instance, this));
  if (!w.window) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot create the main window");
  }
  const HWND parent = w.window.get();
  w.log = ::CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
      8, 4, 353, 189, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLogId)), w.instance,
      nullptr);
  w.end_button = ::CreateWindowExW(
      0, L"BUTTON", L"End", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 140, 196, 75, 25,
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEndButtonId)), w.instance, nullptr);
  // The log has no size limit of its own; the control's default would stop
  // lines added by message at 32767 characters.
  ::SendMessageW(w.log, EM_SETLIMITTEXT, 0, 0);
  const auto font = reinterpret_cast<WPARAM>(w.font.get());
  for (HWND control : {parent, w.log, w.end_button}) {
    ::SendMessageW(control, WM_SETFONT, font, FALSE);
  }
}

MainWindow::~MainWindow() = default;

bool MainWindow::DisplayAvailable() {
  // A service's window station has no desktop a user could see.
  const HWINSTA station = ::GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr ||
      !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr)) {
    return false;
  }
  if ((flags.dwFlags & WSF_VISIBLE) == 0) return false;
  // The desktop may still have no screen behind it (wine without a display):
  // only making a window tells.
  const UniqueWindow probe(::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                             nullptr, ::GetModuleHandleW(nullptr), nullptr));
  return probe != nullptr;
}

void MainWindow::PostRepaint() {
  Queue({Operation::Kind::kCall, {}, [this] {
           ::RedrawWindow(widgets_->window.get(), nullptr, nullptr,
                          RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
         }});
}

void MainWindow::Queue(Operation operation) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(operation));
  if (wake_pending_) return;
  // Posting never waits for the window thread. Should the thread's queue be
  // full, the next post tries again, and the event loop drains the queue on
  // every turn anyway.
  wake_pending_ = ::PostMessageW(widgets_->window.get(), kWakeMessage, 0, 0) != 0;
}

void MainWindow::Show() {
  const HWND window = widgets_->window.get();
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
}

int MainWindow::Run() {
  Show();
  const HWND window = widgets_->window.get();
  MSG message{};
  while (Shown() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab moves between the log and "End", and Space clicks it.
    if (!::IsDialogMessageW(window, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ApplyPending();
  }
  return 0;
}

void MainWindow::Close() {
  const HWND window = widgets_->window.get();
  ::ShowWindow(window, SW_HIDE);
  // A loop about to sleep must see that the window is gone.
  ::PostMessageW(window, WM_NULL, 0, 0);
}

void MainWindow::WaitAndDispatch(std::chrono::milliseconds timeout) {
  const auto milliseconds =
      std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(milliseconds), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  const HWND window = widgets_->window.get();
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Left for an outer loop of the caller's.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (!::IsDialogMessageW(window, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  ApplyPending();
}

// The box holds its lines separated by CR LF with none after the last one,
// so the line count cannot be read from the text alone (one empty line and
// no line look the same); it is kept beside it. Each block is one
// replacement of the selection, however many lines it holds.
void MainWindow::InsertTopBlock(const std::string& block, std::size_t lines) {
  const HWND log = widgets_->log;
  std::wstring text = WideLines(block);
  if (line_count_ == 0) {
    ::SetWindowTextW(log, text.c_str());
  } else {
    text += L"\r\n";
    ::SendMessageW(log, EM_SETSEL, 0, 0);
    ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // The newest line is the one to see.
  ::SendMessageW(log, EM_SETSEL, 0, 0);
  ::SendMessageW(log, EM_SCROLLCARET, 0, 0);
  line_count_ += lines;
}

void MainWindow::AppendBlock(const std::string& block, std::size_t lines) {
  const HWND log = widgets_->log;
  std::wstring text = WideLines(block);
  if (line_count_ == 0) {
    ::SetWindowTextW(log, text.c_str());
  } else {
    text.insert(0, L"\r\n");
    const int end = ::GetWindowTextLengthW(log);
    ::SendMessageW(log, EM_SETSEL, end, end);
    ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  }
  line_count_ += lines;
}

void MainWindow::ClearLines() {
  ::SetWindowTextW(widgets_->log, L"");
  line_count_ = 0;
}

std::vector<std::string> MainWindow::Lines() const {
  std::vector<std::string> lines;
  if (line_count_ == 0) return lines;
  const std::string text = Utf8FromWide(TextOf(widgets_->log));
  std::string_view rest(text);
  while (true) {
    const std::size_t end = rest.find("\r\n");
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return lines;
}

std::string MainWindow::Caption() const {
  return Utf8FromWide(TextOf(widgets_->window.get()));
}

int MainWindow::Width() const {
  RECT frame{};
  ::GetWindowRect(widgets_->window.get(), &frame);
  return frame.right - frame.left;
}

int MainWindow::Height() const {
  RECT frame{};
  ::GetWindowRect(widgets_->window.get(), &frame);
  return frame.bottom - frame.top;
}

bool MainWindow::Resizable() const {
  const HWND window = widgets_->window.get();
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  if ((style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) != 0) return true;
  // Without a sizing frame only the size limits the window gives stop a
  // program from resizing it.
  MINMAXINFO limits{};
  limits.ptMinTrackSize = {0, 0};
  limits.ptMaxTrackSize = {INT_MAX, INT_MAX};
  ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  const bool pinned = limits.ptMinTrackSize.x == limits.ptMaxTrackSize.x &&
                      limits.ptMinTrackSize.y == limits.ptMaxTrackSize.y &&
                      limits.ptMinTrackSize.x == Width() && limits.ptMinTrackSize.y == Height();
  return !pinned;
}

bool MainWindow::Shown() const {
  return ::IsWindowVisible(widgets_->window.get()) != 0;
}

bool MainWindow::ClickEnd() {
  const bool has_callback = static_cast<bool>(on_end_);
  // The very message a click on the button sends.
  const Widgets& w = *widgets_;
  ::SendMessageW(w.window.get(), WM_COMMAND, MAKEWPARAM(kEndButtonId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(w.end_button));
  return has_callback;
}

}  // namespace qftp::platform
