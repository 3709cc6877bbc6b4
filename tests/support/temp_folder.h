// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qftp::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Absolute, ending with "/".
  const std::string& Path() const { return path_; }
  // Writes a file below the folder (relative path), creating parents.
  void WriteFile(const std::string& relative, const std::string& content = "") const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

// Every byte of the file at `path` ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Sets the last-write time of the file at `path` to `ago` before now.
void SetModifiedAgo(const std::string& path, std::chrono::seconds ago);
// Whether the file at `path` has `size` bytes within 10 s: another thread or
// process writes it.
bool WaitForSize(const std::string& path, std::uintmax_t size);

}  // namespace qftp::test
