// How many sessions may run at once in all, sized from the descriptor limit
// so that a flood of connections is refused with a reply before the process
// runs out of descriptors, rather than leaving every later client unanswered.
#pragma once

#include <cstddef>

namespace qftp::app {

// Descriptors kept out of the sessions' share: the listeners (up to four),
// the standard streams, the stop and wake events, the post-upload programs
// being started (up to 64 at once), files read at start, the system
// libraries' own.
inline constexpr std::size_t kReservedDescriptors = 128;

// Descriptors one session may hold at once: its control connection, its
// data connection (or the passive listener awaiting it), and the file it
// transfers.
inline constexpr std::size_t kDescriptorsPerSession = 3;

// (descriptor_limit - kReservedDescriptors) / kDescriptorsPerSession, and at
// least 1: a soft limit of 1,024 gives 298 sessions, 4,096 gives 1,322.
std::size_t TotalSessionCap(std::size_t descriptor_limit);

}  // namespace qftp::app
