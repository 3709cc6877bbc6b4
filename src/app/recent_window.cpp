/*
 * Tells whether a file's last write is recent enough, in Unix seconds, with the system clock as
 * the default for now.
 */
#include "app/recent_window.h"

#include <chrono>

namespace qftp::app {

namespace {
constexpr std::int64_t kWindowSeconds = 5 * 60;
}

bool InsideRecentWindow(std::int64_t last_write_unix, std::int64_t now_unix) {
  // Rounds down to an even second, negative times included: 101 becomes 100, -3 becomes -4.
  const std::int64_t dated = last_write_unix - (((last_write_unix % 2) + 2) % 2);
  return now_unix < dated + kWindowSeconds;
}

bool InsideRecentWindow(std::int64_t last_write_unix) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return InsideRecentWindow(last_write_unix,
                            std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace qftp::app
