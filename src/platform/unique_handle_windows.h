// Move-only owners of one Windows handle: the Windows twin of unique_fd.h.
// The Windows side holds every handle it owns in one of these, except an
// open File's, which File keeps itself on either host.
#pragma once

#include <windows.h>

#include <utility>

namespace qftp::platform {

// Owns one handle, released with `Closer` unless it is none. Creating calls
// report failure either as null (CreateEventW) or as INVALID_HANDLE_VALUE
// (CreateFileW, FindFirstFileExW); both count as no handle, so a call's
// result is taken as it comes and checked with valid().
template <typename Closer>
class WindowsHandle {
 public:
  WindowsHandle() = default;
  // Takes ownership of `handle` (null or INVALID_HANDLE_VALUE for none).
  explicit WindowsHandle(HANDLE handle) : handle_(handle) {}
  ~WindowsHandle() { Close(); }

  WindowsHandle(WindowsHandle&& other) noexcept : handle_(other.Release()) {}
  WindowsHandle& operator=(WindowsHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  WindowsHandle(const WindowsHandle&) = delete;
  WindowsHandle& operator=(const WindowsHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  // Gives up ownership without closing; null when none was held.
  HANDLE Release() {
    const HANDLE handle = std::exchange(handle_, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

  // Closes now; idempotent. A failing close is ignored: the handle is
  // released either way, and there is nothing a caller could do.
  void Close() {
    const HANDLE handle = Release();
    if (handle != nullptr) Closer()(handle);
  }

 private:
  HANDLE handle_ = nullptr;
};

struct KernelHandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
struct FolderSearchCloser {
  void operator()(HANDLE handle) const { ::FindClose(handle); }
};

// A file, event, process or thread handle, closed with CloseHandle.
using UniqueKernelHandle = WindowsHandle<KernelHandleCloser>;
// A folder search from FindFirstFileExW, closed with FindClose.
using UniqueFindHandle = WindowsHandle<FolderSearchCloser>;

}  // namespace qftp::platform
