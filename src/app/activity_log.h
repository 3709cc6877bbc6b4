// The activity log: the one log of the program, newest line on top. The
// storage-policy handlers write to it from connection threads.
#pragma once

#include <cstddef>
#include <string>

namespace qftp::app {

// Every operation is thread-safe and never waits for the window: an
// implementation hands the operation over (in the order of the calls) and
// returns. Operations from one thread take effect in that thread's order;
// operations from different threads in the order their calls were serialised.
class ActivityLog {
 public:
  virtual ~ActivityLog() = default;

  // Inserts `line` at the top (line 1). Used by every event handler.
  virtual void LogNewest(std::string line) = 0;

  // Adds `line` at the end. Used only for the start-up lines (the address,
  // the TLS certificate's fingerprint).
  virtual void LogAppend(std::string line) = 0;

  // Empties the log (in order with the lines logged before and after).
  virtual void Clear() = 0;

  // How many lines the log holds after every operation handed over so far,
  // the initial lines included.
  virtual std::size_t LineCount() const = 0;

  // Asks the window to repaint itself; nothing where there is no window.
  virtual void RequestRepaint() {}
};

}  // namespace qftp::app
