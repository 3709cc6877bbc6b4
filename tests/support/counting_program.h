// A stand-in post-upload program for tests of how many run at once: a shell
// script that notes, in files of its own folder, when each copy starts (with
// how many copies were running then) and when it ends. A copy finds its
// number in the name of the stored file it is given ("/drop/7.pdf": 7).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace qftp::test {

class CountingProgram {
 public:
  // How long each copy runs: a fraction of a second, or until Release().
  enum class Hold { kBriefly, kUntilReleased };

  explicit CountingProgram(Hold hold);

  // The script to start.
  const std::string& Path() const { return script_; }
  // A stored file's path that gives a copy the number `number`.
  static std::string StoredFile(int number);

  struct Start {
    int number;
    int running;  // copies running as it started, itself included
  };
  // The starts so far, in the order the copies noted them.
  std::vector<Start> Starts() const;
  // How many copies have ended.
  std::size_t Ends() const;

  // Wait (at most 20 s) until that many copies have started or
  // ended; false when they did not in time.
  bool WaitForStarts(std::size_t count) const;
  bool WaitForEnds(std::size_t count) const;
  // Lets every held copy end (a held copy also ends by itself after 15 s).
  void Release() const;

 private:
  TempFolder folder_;
  std::string script_;
};

// Waits (at most 20 s) until this process has no more children, running or
// unreaped, than `count`; false when it still has more. Tests pass the count
// from before their programs started, so that what an earlier test left
// behind does not count.
bool WaitForChildProcessesAtMost(int count);

}  // namespace qftp::test
