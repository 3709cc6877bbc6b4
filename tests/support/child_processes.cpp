/*
 * Counts this process's direct children by scanning /proc and comparing the parent id in each
 * entry's stat file with its own pid.
 */
#include "support/child_processes.h"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qftp::test {

int CountChildProcesses(bool zombies_only) {
  int children = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    // Entries that are not processes have no readable stat line, and a process may vanish during
    // the scan.
    if (!std::getline(in, stat)) continue;
    // The command name in parentheses may hold blanks: read after it.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && (!zombies_only || state == 'Z')) ++children;
  }
  return children;
}

}  // namespace qftp::test
