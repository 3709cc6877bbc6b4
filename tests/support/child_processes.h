// This process's child processes as /proc shows them, for tests that check
// nothing is left behind.
#pragma once

namespace qftp::test {

// Children of this process still there (running, or ended and not reaped);
// with `zombies_only`, only the ended ones not reaped.
int CountChildProcesses(bool zombies_only);

}  // namespace qftp::test
