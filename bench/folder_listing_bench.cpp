// Folder search over a large folder: creates N empty files in a fresh
// temporary folder, lists it several times, prints the times, and removes
// the folder again.
//
// Usage: folder_listing_bench [entries] (default 100000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/file_system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Removes the folder on every way out.
class TempFolder {
 public:
  // The clock's tick count in the name keeps successive runs apart. If create_directory throws,
  // the destructor does not run.
  TempFolder()
      : path_(fs::temp_directory_path() /
              ("qftp-listing-bench-" + std::to_string(Clock::now().time_since_epoch().count()))) {
    fs::create_directory(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports failure through its argument; an exception leaving this
    // destructor would end the program.
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder while the other object may still use it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  constexpr int kRuns = 5;

  TempFolder folder;
  const auto create_start = Clock::now();
  for (long i = 0; i < entries; ++i) {
    // The unnamed stream creates the file and closes it at the semicolon, so open descriptors do
    // not pile up.
    std::ofstream(folder.path() / ("file-" + std::to_string(i) + ".txt"));
  }
  std::printf("created %ld files in %.1f ms\n", entries, MillisecondsSince(create_start));

  const qftp::platform::HostFileSystem file_system;
  const std::string dir = folder.path().string() + "/";
  std::vector<double> times;
  std::size_t listed = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    listed = file_system.ListFolder(dir).size();
    times.push_back(MillisecondsSince(start));
  }
  // After sorting, the minimum is first, the maximum last, and the median of five runs at index 5
  // / 2 = 2.
  std::sort(times.begin(), times.end());
  std::printf(
      "ListFolder: %zu entries (\".\" and \"..\" included), %d runs: min %.1f ms, "
      "median %.1f ms, max %.1f ms\n",
      listed, kRuns, times.front(), times[kRuns / 2], times.back());
  // 100000 files must list as 100002. The count is the last run's, and a mismatch makes the exit
  // status 1.
  const bool complete = listed == static_cast<std::size_t>(entries) + 2;
  if (!complete) std::printf("unexpected entry count\n");
  return complete ? 0 : 1;
}
