// A write to a peer that has gone (a reset data connection under sendfile or
// splice, a TLS record, a pipe) is an error the writer reports, never a
// signal that ends the whole server with every session in it.
#pragma once

namespace qftp::platform {

// Linux: SIGPIPE is ignored by the whole process; the programs it starts
// still begin with the default (ProcessStarter resets every signal, and an
// ignored one would otherwise be inherited). Windows has no such signal.
// Call first thing in main, before any thread starts.
void IgnoreBrokenPipeSignal();

}  // namespace qftp::platform
