// Starts the program as a user would and looks at its main window from
// outside, through the window system only: the caption, the fixed frame, the
// log box and its first lines, the "End" button; then clicks "End" and
// expects the program to end with status 0.
//
// Usage: window_check PROGRAM.exe
// Exit status 0 when every check held; what was found is printed either way.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/files/text_encoding.h"

namespace {

using namespace std::chrono_literals;

// MatchMainWindow compares the whole caption with this, case included. The message printed by
// CheckWindow spells the text out again, so change both together.
constexpr const wchar_t* kCaption = L"Quenmore FTP Utility";
constexpr auto kWindowDeadline = 30s;
constexpr auto kExitDeadline = 20s;

// unique_ptr never calls its deleter for null, so only the other failure value, which CreateFileW
// returns, has to be filtered here.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A failed check is counted and the run goes on, so one run can report several faults. CheckWindow
// turns the count into the exit status.
struct Findings {
  int failures = 0;

  void Check(bool holds, const std::string& what) {
    std::printf("%s: %s\n", holds ? "ok  " : "FAIL", what.c_str());
    // Flushed line by line, so what was found so far is visible even while a later step waits.
    std::fflush(stdout);
    if (!holds) ++failures;
  }
};

// A window's caption as the system keeps it; never waits for the window's
// thread.
std::wstring CaptionOf(HWND window) {
  wchar_t caption[256] = {};
  // The size counts the terminator, so a caption longer than 255 characters is cut. Failure and an
  // empty caption both give an empty string.
  const int length = ::GetWindowTextW(window, caption, 256);
  return std::wstring(caption, static_cast<std::size_t>(length > 0 ? length : 0));
}

// An edit control's text, which only the control's own thread can give
// (bounded, in case it hangs).
std::wstring ContentOf(HWND control) {
  constexpr UINT kTimeoutMs = 5000;
  DWORD_PTR length = 0;
  // A zero return means failure or timeout, not an empty text; the length itself arrives in the
  // last argument. Either way the caller gets an empty string and may ask again.
  if (!::SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs,
                             &length)) {
    return {};
  }
  // WM_GETTEXT writes a terminator and its size argument includes it: a text of 5 characters needs
  // a buffer of 6, reports 5 copied and is then cut back to 5.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(control, WM_GETTEXT, text.size(),
                             reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, kTimeoutMs,
                             &copied)) {
    return {};
  }
  // The count comes from another process, so it is capped at the buffer size; the resize also
  // drops the terminator.
  text.resize(std::min<std::size_t>(copied, text.size()));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  const int length = ::GetClassNameW(window, name, 64);
  return std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

// Splits at CR LF and always returns at least one line: empty text gives one empty line, and
// "a\r\nb\r\n" gives "a", "b" and a final empty line.
std::vector<std::wstring> LinesOf(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(L"\r\n", start);
    // With no further line break, npos serves as the count and takes the rest of the text.
    lines.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  return lines;
}

// A port nothing listens on now, for the passive data port: the check never
// opens a data connection, but the program must not be pointed at a fixed port.
unsigned short FreePort() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  unsigned short port = 0;
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe != INVALID_SOCKET) {
    // The port stays zero from the initialisation, which asks the system to pick a free one;
    // getsockname then tells which it picked. If any step fails the result is 0, which CheckWindow
    // treats as an error.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      // The socket address holds the port in network byte order, while the settings file needs it
      // as an ordinary number.
      port = ::ntohs(address.sin_port);
    }
    ::closesocket(probe);
  }
  ::WSACleanup();
  return port;
}

// A fresh folder under the temporary folder, removed with what the check
// wrote into it.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, base);
    // CreateDirectoryW fails if the name exists, so a folder left by an earlier process with the
    // same id is skipped and the next number tried. After 100 failures the path stays empty, which
    // the caller must check.
    for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::wstring candidate = std::wstring(base) + L"qftp-window-check-" +
                               std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(attempt);
      if (::CreateDirectoryW(candidate.c_str(), nullptr)) path_ = std::move(candidate);
    }
  }
  ~TempFolder() {
    // RemoveDirectoryW removes only an empty folder, so the files have to go first.
    for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
    if (!path_.empty()) ::RemoveDirectoryW(path_.c_str());
  }
  // A copy would delete the same files and folder a second time, possibly while the original is
  // still in use.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& Path() const { return path_; }

  bool Write(const std::wstring& name, const std::string& content) {
    const std::wstring file = path_ + L"\\" + name;
    // Share mode 0 keeps others from opening the file while this handle is open. It closes on
    // return, so the settings can be read by the time the program starts.
    const UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return false;
    // Recorded before writing, so a file whose write fails is still deleted.
    files_.push_back(file);
    DWORD written = 0;
    return ::WriteFile(handle.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                       nullptr) &&
           written == content.size();
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

// The program while it runs; ended by force if the check leaves it running.
class Program {
 public:
  // Taken by value because CreateProcessW may modify the command line buffer, which therefore has
  // to be writable.
  bool Start(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &started)) {
      return false;
    }
    // Holding the process handle also keeps the process id from being reused, so the window search
    // by id cannot match a later process.
    process_.reset(started.hProcess);
    ::CloseHandle(started.hThread);
    id_ = started.dwProcessId;
    return true;
  }
  ~Program() {
    // The zero wait only asks whether the process still runs; the handle is null if Start failed
    // or was never called. Termination is asynchronous, hence the second, bounded wait.
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 99);
      ::WaitForSingleObject(process_.get(), 5000);
    }
  }

  DWORD Id() const { return id_; }
  bool Ended(std::chrono::milliseconds wait) const {
    return ::WaitForSingleObject(process_.get(), static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
  }
  // Meaningful only once Ended has returned true; for a running process the system reports
  // STILL_ACTIVE (259) instead.
  DWORD ExitCode() const {
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  UniqueHandle process_;
  DWORD id_ = 0;
};

struct WindowSearch {
  DWORD process_id;
  HWND found = nullptr;
};

// Called by EnumWindows for each top-level window: TRUE moves on to the next, FALSE stops the
// search. `found` stays null when nothing matches, so the same WindowSearch can be used for
// another round.
BOOL CALLBACK MatchMainWindow(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<WindowSearch*>(search_address);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner != search.process_id || !::IsWindowVisible(window)) return TRUE;
  if (CaptionOf(window) != kCaption) return TRUE;
  search.found = window;
  return FALSE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM children_address) {
  reinterpret_cast<std::vector<HWND>*>(children_address)->push_back(window);
  return TRUE;
}

// The control's frame in its parent's client coordinates.
RECT FrameInParent(HWND control, HWND parent) {
  // The two corners of the RECT are mapped as two points. With the parent's client origin at
  // screen 100,200, a control from 240,396 to 315,421 becomes 140,196 to 215,221, which Describe
  // prints as "140,196 75x25".
  RECT frame{};
  ::GetWindowRect(control, &frame);
  ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&frame), 2);
  return frame;
}

std::string Describe(const RECT& frame) {
  return std::to_string(frame.left) + "," + std::to_string(frame.top) + " " +
         std::to_string(frame.right - frame.left) + "x" + std::to_string(frame.bottom - frame.top);
}

bool FrameIs(const RECT& frame, int left, int top, int width, int height) {
  return frame.left == left && frame.top == top && frame.right - frame.left == width &&
         frame.bottom - frame.top == height;
}

// Keeps a path with spaces together as one argument. Quotes inside the argument are not escaped;
// Windows file names cannot contain them.
std::wstring Quoted(const std::wstring& argument) {
  return L"\"" + argument + L"\"";
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4] = {};
  const DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  // When the buffer is too small the call returns the size needed, not the length written, so a
  // large result means failure as much as 0 does. The path is then used as given.
  return length == 0 || length >= MAX_PATH * 4 ? path : std::wstring(full, length);
}

int CheckWindow(const std::wstring& program_path) {
  Findings findings;
  TempFolder folder;
  if (folder.Path().empty()) {
    std::printf("FAIL: cannot make a temporary folder\n");
    return 1;
  }
  const unsigned short data_port = FreePort();
  const std::string settings =
      "[AppSettings]\r\nDataDir=" + qftp::platform::Utf8FromWide(folder.Path()) +
      "\r\nPassivePorts=" + std::to_string(data_port) + "\r\n";
  if (data_port == 0 || !folder.Write(L"window-check.ini", settings)) {
    std::printf("FAIL: cannot write the settings file\n");
    return 1;
  }

  // Declared after `folder` and so destroyed before it: on every return the process is ended
  // first, and only then are its settings file and folder removed.
  Program program;
  // CreateProcessW gets no separate program name, so it takes the first quoted part of this line
  // as the program to run.
  const std::wstring command_line = Quoted(FullPath(program_path)) + L" --settings " +
                                    Quoted(folder.Path() + L"\\window-check.ini") + L" --port 0";
  std::printf("starting %s\n", qftp::platform::Utf8FromWide(command_line).c_str());
  std::fflush(stdout);
  if (!program.Start(command_line)) {
    std::printf("FAIL: cannot start the program (error %lu)\n", ::GetLastError());
    return 1;
  }

  WindowSearch search{program.Id()};
  const auto deadline = std::chrono::steady_clock::now() + kWindowDeadline;
  while (search.found == nullptr && std::chrono::steady_clock::now() < deadline) {
    // Tested on each round, so a program that exits at once is reported with its status instead of
    // using up the whole deadline.
    if (program.Ended(0ms)) {
      std::printf("FAIL: the program ended before showing its window (status %lu)\n",
                  program.ExitCode());
      return 1;
    }
    ::EnumWindows(MatchMainWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) std::this_thread::sleep_for(50ms);
  }
  findings.Check(search.found != nullptr,
                 "a visible window \"Quenmore FTP Utility\" of the program");
  if (search.found == nullptr) return 1;
  const HWND window = search.found;

  RECT frame{};
  ::GetWindowRect(window, &frame);
  // This is the outer rectangle, caption and borders included, unlike the control positions below,
  // which are relative to the client area.
  findings.Check(frame.right - frame.left == 378 && frame.bottom - frame.top == 257,
                 "outer size 378x257 (found " + Describe(frame) + ")");
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  findings.Check((style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0,
                 "no sizing frame and no maximize box");
  // WS_CAPTION consists of two bits, so the masked style is compared with the full mask; a test
  // for nonzero would pass with only some of the bits set.
  findings.Check((style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) ==
                     (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
                 "caption, system menu and minimize box");

  std::vector<HWND> children;
  ::EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  HWND end_button = nullptr;
  HWND log = nullptr;
  for (HWND child : children) {
    const std::wstring type = ClassOf(child);
    // Window class names are case-insensitive, hence lstrcmpiW, while the button's caption must
    // match exactly. If several children match, the last one is kept.
    if (::lstrcmpiW(type.c_str(), L"Button") == 0 && CaptionOf(child) == L"End") end_button = child;
    if (::lstrcmpiW(type.c_str(), L"Edit") == 0) log = child;
  }
  findings.Check(end_button != nullptr, "an \"End\" button");
  findings.Check(log != nullptr, "an edit control");
  // Everything below needs both handles, so here a failed check ends the run.
  if (end_button == nullptr || log == nullptr) return 1;

  const RECT button_frame = FrameInParent(end_button, window);
  findings.Check(FrameIs(button_frame, 140, 196, 75, 25),
                 "\"End\" at 140,196 75x25 (found " + Describe(button_frame) + ")");
  const RECT log_frame = FrameInParent(log, window);
  findings.Check(FrameIs(log_frame, 8, 4, 353, 189),
                 "log box at 8,4 353x189 (found " + Describe(log_frame) + ")");
  const auto log_style = static_cast<DWORD>(::GetWindowLongPtrW(log, GWL_STYLE));
  findings.Check((log_style & (ES_MULTILINE | ES_READONLY | WS_VSCROLL)) ==
                     (ES_MULTILINE | ES_READONLY | WS_VSCROLL),
                 "log box multi-line, read-only, with a vertical scroll bar");

  // The initial lines arrive through the window's queue; give them a moment.
  std::vector<std::wstring> lines;
  const auto lines_deadline = std::chrono::steady_clock::now() + 10s;
  // The text is read again in full each round, until 12 lines are there or time is up. A timed-out
  // read gives one empty line and simply leads to another try.
  do {
    lines = LinesOf(ContentOf(log));
    if (lines.size() >= 12) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < lines_deadline);
  findings.Check(lines.size() >= 12,
                 "at least the 12 initial log lines (found " + std::to_string(lines.size()) + ")");
  // Guards the indexing below: lines[10], the eleventh line, exists only if enough lines arrived.
  if (lines.size() >= 12) {
    findings.Check(lines[0].empty() && lines[10] ==
                                           L"The server will accept any combination of usernames / "
                                           L"passwords.",
                   "the initial lines in order, the first one empty");
  }

  ::PostMessageW(end_button, BM_CLICK, 0, 0);
  // The click was posted, not sent, so the call returned without waiting for the button to handle
  // it; the process handle shows when the program is really gone.
  const bool ended = program.Ended(kExitDeadline);
  findings.Check(ended, "the program ends after \"End\"");
  if (ended) {
    findings.Check(program.ExitCode() == 0,
                   "exit status 0 (found " + std::to_string(program.ExitCode()) + ")");
  }
  std::printf("%s\n", findings.failures == 0 ? "all checks held" : "some checks failed");
  return findings.failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  int count = 0;
  // The wide command line is parsed here because main's own arguments are narrow and could lose
  // characters of the path. The array is a single block that LocalFree releases.
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  // The count includes this tool's own name, so 2 means exactly one argument. Status 2 sets wrong
  // usage apart from a failed check, which gives 1.
  if (!arguments || count != 2) {
    std::printf("usage: window_check PROGRAM.exe\n");
    return 2;
  }
  return CheckWindow(arguments.get()[1]);
}
