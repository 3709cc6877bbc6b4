// Replies on a control connection as a client reads them: whole, with every
// line of a multi-line reply.
#pragma once

#include <string>

#include "support/loopback_client.h"

namespace qftp::test {

// Sends one command line (CR LF added) and returns the reply's lines, each
// with its CR LF, up to and including the final "ddd " line.
std::string Exchange(LoopbackClient& client, const std::string& line);
// Reads one whole reply (all its lines).
std::string ReadReply(LoopbackClient& client);

// A command line and the whole reply it should get, for tables of cases.
struct Exchanged {
  std::string send;
  std::string reply;
};

}  // namespace qftp::test
