// The bound a connector puts on a caller's accept or connect timeout.
#pragma once

#include <algorithm>
#include <chrono>

namespace qftp::platform {

// `requested` (negative: none), never beyond `cap`.
inline std::chrono::milliseconds CappedTimeout(std::chrono::milliseconds requested,
                                               std::chrono::milliseconds cap) {
  return requested.count() < 0 ? cap : std::min(requested, cap);
}

}  // namespace qftp::platform
