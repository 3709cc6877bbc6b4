// Move-only owners of one host handle: a file descriptor, a socket. Windows
// handles have their own owner (unique_handle_windows.h).
#pragma once

#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qftp::platform {

// Owns one handle of type `Handle`, released with `kClose` unless it is
// `kInvalid`.
template <typename Handle, Handle kInvalid, void (*kClose)(Handle)>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Takes ownership of `handle` (kInvalid for none).
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { Close(); }

  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const { return handle_; }
  bool valid() const { return handle_ != kInvalid; }

  // Gives up ownership without closing.
  Handle Release() { return std::exchange(handle_, kInvalid); }

  // Closes now; idempotent. A failing close is ignored: the handle is
  // released either way, and there is nothing a caller could do.
  void Close() {
    if (handle_ != kInvalid) kClose(std::exchange(handle_, kInvalid));
  }

 private:
  Handle handle_ = kInvalid;
};

#ifndef _WIN32
inline void CloseFd(int fd) {
  ::close(fd);
}
using UniqueFd = UniqueHandle<int, -1, &CloseFd>;
#endif

}  // namespace qftp::platform
