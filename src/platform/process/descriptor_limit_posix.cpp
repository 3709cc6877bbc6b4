#include <sys/resource.h>

#include <limits>

#include "platform/process/descriptor_limit.h"

namespace qftp::platform {

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // Cannot fail; the usual soft one.
  // Linux never reports an unlimited hard limit here (fs.nr_open caps it);
  // were it so, the soft limit is left as it is rather than guessed at.
  if (limit.rlim_cur < limit.rlim_max && limit.rlim_max != RLIM_INFINITY) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = raised.rlim_cur;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace qftp::platform
