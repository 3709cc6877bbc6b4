// A fresh folder under the user's temporary folder, removed with everything
// in it when the test ends.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/files/text_encoding.h"

namespace qftp::test {

class WindowsTempFolder {
 public:
  WindowsTempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    std::wstring wide(base, length);
    wide +=
        L"qftp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter_++);
    path_ = wide;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~WindowsTempFolder() {
    // Read-only, hidden or system attributes must not keep anything behind.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  WindowsTempFolder(const WindowsTempFolder&) = delete;
  WindowsTempFolder& operator=(const WindowsTempFolder&) = delete;

  // The folder in UTF-8 with a trailing "\".
  std::string Utf8() const { return platform::Utf8FromWide(path_.wstring()) + "\\"; }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace qftp::test
