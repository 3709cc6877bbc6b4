// A whole LIST body built from a large folder: the folder search, the listing
// output the list handler fills, and the long lines, timed and with the peak
// heap memory they add (counted by this program's own operator new).
//
// Usage: listing_memory_bench [entries] (default 100000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "listing/list_output.h"
#include "platform/files/file_system.h"
#include "platform/time/local_time.h"

namespace {

// Bytes requested through operator new and not yet deleted, headers left out. Constant
// initialization makes both counters usable by allocations that run before main.
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void Count(std::size_t size) {
  const std::size_t now = g_current.fetch_add(size) + size;
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has stored one at least as high. With peak 120 and a total going from 100 to 150, 150 is
  // stored.
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Each block carries its size ahead of the caller's bytes.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

// The header is as large as the strictest fundamental alignment, so the pointer handed out stays
// aligned like malloc's. Memory taken by calling malloc directly is not counted.
void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  Count(size);
  return block + kHeader;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  // Steps back to the address malloc returned, where the size is stored; this holds only for
  // pointers from the operator new above.
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
// The size in the header is used, so both forms subtract exactly what was added.
void operator delete(void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const fs::path folder =
      fs::temp_directory_path() /
      ("qftp-listing-memory-" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directory(folder);
  for (long i = 0; i < entries; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".txt"));

  const qftp::platform::HostFileSystem file_system;
  std::vector<double> times;
  std::size_t added = 0;
  std::size_t line_count = 0;
  for (int run = 0; run < 5; ++run) {
    const std::size_t before = g_current.load();
    // Restarting the peak at the current level keeps earlier runs and the setup out of this run's
    // figure.
    g_peak.store(before);
    const auto start = Clock::now();
    // Declared outside the block so the finished lines outlive the output object, whose
    // destruction still falls within the timed span.
    std::vector<std::string> lines;
    {
      qftp::TFTPListOutput output([] { return qftp::platform::UtcOffsetMinutes().value_or(0); });
      output.TotalLine = true;
      // What the program's list handler does for each entry.
      for (const auto& entry : file_system.ListFolder(folder.string() + "/")) {
        qftp::TFTPListOutputItem& item = output.Add();
        item.SetName(entry.name);
        item.FileSize = entry.size;
        item.ModTime = qftp::platform::UnixToLocalDateTime(entry.mtime_unix, true);
        item.Kind = entry.is_dir ? qftp::EntryKind::ekDirectory : qftp::EntryKind::ekFile;
      }
      output.WriteList(lines);
    }
    times.push_back(MillisecondsSince(start));
    // Overwritten by each run, so the last one is printed. A peak 30,000,000 bytes above the start
    // gives 300 bytes per entry for 100000 entries.
    added = g_peak.load() - before;
    line_count = lines.size();
  }
  std::sort(times.begin(), times.end());
  std::printf("LIST body of %ld entries (%zu lines): min %.1f ms, median %.1f ms\n", entries,
              line_count, times.front(), times[times.size() / 2]);
  std::printf("peak heap added: %.1f MiB, %.0f bytes per entry\n", added / 1048576.0,
              static_cast<double>(added) / static_cast<double>(entries));
  std::error_code ignored;
  // A failed removal is ignored and leaves the exit status at 0.
  fs::remove_all(folder, ignored);
  return 0;
}
