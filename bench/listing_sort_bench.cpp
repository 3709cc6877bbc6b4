// Times the LIST writer (tree, duplicate check, name order) on large folders
// and shows how the time grows with the number of entries. Run by hand:
//   build/bench/listing_sort_bench
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "listing/list_output.h"

namespace {

using Clock = std::chrono::steady_clock;

// Names like "Report_3fa9c.TXT" with mixed case, ~10% directories, a few
// hidden names, and some case duplicates that the writer drops.
void FillFolder(qftp::TFTPListOutput& output, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  const char* stems[] = {"report", "Report", "data", "DATA", "img", "Backup", ".cache", "notes"};
  const char* exts[] = {".txt", ".TXT", ".csv", ".zip", ".jpg", ""};
  for (std::size_t i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "_%06x", static_cast<unsigned>(rng() % 0xffffff));
    qftp::TFTPListOutputItem& item = output.Add();
    item.SetName(std::string(stems[rng() % 8]) + id + exts[rng() % 6]);
    item.Kind = rng() % 10 == 0 ? qftp::EntryKind::ekDirectory : qftp::EntryKind::ekFile;
    item.FileSize = static_cast<std::int64_t>(rng() % 100000);
  }
}

double WriteListMillis(std::size_t count, std::size_t* lines_written) {
  double best = 0;
  for (unsigned run = 0; run < 5; ++run) {
    qftp::TFTPListOutput output;
    output.TotalLine = true;
    FillFolder(output, count, 42);
    std::vector<std::string> lines;
    const auto start = Clock::now();
    output.WriteList(lines);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run == 0 || ms < best) best = ms;
    *lines_written = lines.size();
  }
  return best;
}

// The exchange sort the order is defined by, for comparison at one size.
double LiteralExchangeSortMillis(std::size_t count) {
  qftp::TFTPListOutput output;
  FillFolder(output, count, 42);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < output.Count(); ++i) names.push_back(output[i].Name());
  const auto start = Clock::now();
  const std::size_t n = names.size();
  for (std::size_t pass = 0; pass < n; ++pass) {
    for (std::size_t j = 0; j + 1 < n; ++j) {
      if (std::strcoll(names[j + 1].c_str(), names[j].c_str()) < 0) {
        std::swap(names[j], names[j + 1]);
      }
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  std::printf("collation locale: %s\n", std::setlocale(LC_COLLATE, nullptr));
  std::size_t lines_small = 0;
  std::size_t lines_large = 0;
  const double small = WriteListMillis(10000, &lines_small);
  const double large = WriteListMillis(100000, &lines_large);
  std::printf("WriteList  10000 items: %9.2f ms (%zu lines, best of 5)\n", small, lines_small);
  std::printf("WriteList 100000 items: %9.2f ms (%zu lines, best of 5)\n", large, lines_large);
  std::printf("growth 10x items: %.1fx time (n log n ~ 12.5x, quadratic 100x)\n", large / small);
  std::printf("literal n-pass exchange sort, 10000 names only: %.2f ms\n",
              LiteralExchangeSortMillis(10000));
  return 0;
}
