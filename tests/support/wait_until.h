// Waiting in tests for what another thread does, with a bound, so that a
// fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace qftp::test {

// Whether `done()` became true within `limit`, asking every `every` (a
// question that opens a connection asks less often).
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace qftp::test
