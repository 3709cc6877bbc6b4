/*
 * Turns the descriptor limit into a session ceiling that is never 0, which MaxSessions takes as no
 * cap.
 */
#include "app/session_caps.h"

#include <algorithm>

namespace qftp::app {

std::size_t TotalSessionCap(std::size_t descriptor_limit) {
  // Tested first, because the unsigned subtraction below would otherwise wrap round to a huge
  // count.
  if (descriptor_limit <= kReservedDescriptors) return 1;
  return std::max<std::size_t>(1,
                               (descriptor_limit - kReservedDescriptors) / kDescriptorsPerSession);
}

}  // namespace qftp::app
