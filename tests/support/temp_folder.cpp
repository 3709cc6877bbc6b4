/*
 * Makes a uniquely named folder for a test, fills it with files and deletes it again, with helpers
 * that read files, age them and wait for their size. The stored path ends in a slash, so each
 * method forms a full path by plain concatenation.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/wait_until.h"

namespace qftp::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qftp-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(buffer.data()) + "/";
}

TempFolder::~TempFolder() {
  // The overload with an error code keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::WriteFile(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = path_ + relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

bool TempFolder::Exists(const std::string& relative) const {
  return std::filesystem::exists(path_ + relative);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void SetModifiedAgo(const std::string& path, std::chrono::seconds ago) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - ago);
}

bool WaitForSize(const std::string& path, std::uintmax_t size) {
  return WaitUntil([&] {
    // A file that does not exist yet sets the error and merely costs another round.
    std::error_code error;
    return std::filesystem::file_size(path, error) == size && !error;
  });
}

}  // namespace qftp::test
