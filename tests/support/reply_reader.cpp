#include "support/reply_reader.h"

#include <cctype>

namespace qftp::test {

std::string ReadReply(LoopbackClient& client) {
  std::string reply;
  for (;;) {
    const std::string line = client.ReadLine();
    reply += line;
    // The last line of a reply: three digits and a blank.
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
      return reply;
    }
  }
}

std::string Exchange(LoopbackClient& client, const std::string& line) {
  client.Send(line + "\r\n");
  return ReadReply(client);
}

}  // namespace qftp::test
