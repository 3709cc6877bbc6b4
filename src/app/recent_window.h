// The recent-file window: a file may be fetched or deleted only within five
// minutes of its last change.
#pragma once

#include <cstdint>

namespace qftp::app {

// Whether now (local time) is earlier than the last write plus five minutes.
// The last write is taken at the two-second resolution of file dates; a
// file dated in the future stays inside until five minutes past that date.
bool InsideRecentWindow(std::int64_t last_write_unix);
bool InsideRecentWindow(std::int64_t last_write_unix, std::int64_t now_unix);

}  // namespace qftp::app
