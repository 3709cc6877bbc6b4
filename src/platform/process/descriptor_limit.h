// How many descriptors (files, sockets, pipes) the process may hold at once:
// every session costs a few, so the session caps are sized from it.
#pragma once

#include <cstddef>

namespace qftp::platform {

// Linux: raises the soft limit (RLIMIT_NOFILE) to the hard one, which a
// process may do by itself; shells and service managers commonly start
// programs with a soft limit of 1,024 under a much higher hard one. Windows:
// sockets, files and pipes are kernel handles without such a limit, so
// nothing is raised and a generous fixed figure stands for the limit.
// Returns the limit now in force. Call at start.
std::size_t RaiseDescriptorLimit();

}  // namespace qftp::platform
