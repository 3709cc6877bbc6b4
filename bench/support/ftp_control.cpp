/*
 * Carries the command and reply dialogue over two virtual transport calls. ReadReply pulls chunks
 * through ReceiveControl into one buffer until Take can cut a whole reply from it; whatever
 * follows that reply stays buffered for the next read.
 */
#include "support/ftp_control.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qftp::bench {

std::optional<FtpReply> FtpReplyBuffer::Take() {
  const std::size_t first_end = pending_.find("\r\n");
  if (first_end == std::string::npos) return std::nullopt;
  std::size_t whole = first_end + 2;
  if (whole < 4) throw std::runtime_error("short reply: " + pending_.substr(0, whole));
  if (pending_[3] == '-') {
    const std::string last = pending_.substr(0, 3) + " ";
    for (bool ends = false; !ends;) {
      const std::size_t end = pending_.find("\r\n", whole);
      // Nothing has been erased yet, so the next call scans the same reply again from its start.
      if (end == std::string::npos) return std::nullopt;
      // After a first line "230-Welcome", lines are taken in until one starts with "230 ".
      ends = pending_.compare(whole, 4, last) == 0;
      whole = end + 2;
    }
  }
  FtpReply reply{std::atoi(pending_.substr(0, 3).c_str()), pending_.substr(0, whole)};
  pending_.erase(0, whole);
  return reply;
}

PassiveAddress ParsePassiveReply(const FtpReply& reply) {
  const std::size_t open = reply.text.find('(');
  unsigned h1, h2, h3, h4, p1, p2;
  if (open == std::string::npos || std::sscanf(reply.text.c_str() + open, "(%u,%u,%u,%u,%u,%u)",
                                               &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
    throw std::runtime_error("PASV reply: " + reply.text);
  }
  // The port comes as two bytes, high one first: 195,80 gives 195 * 256 + 80 = 50000.
  return {(h1 << 24) | (h2 << 16) | (h3 << 8) | h4, static_cast<std::uint16_t>(p1 * 256 + p2)};
}

FtpReply FtpControl::ReadReply() {
  for (;;) {
    // The buffer is asked first because one receive may have brought several replies; receiving
    // first could block with a reply already at hand.
    if (auto reply = replies_.Take()) return *reply;
    char chunk[1024];
    const std::size_t got = ReceiveControl(chunk, sizeof chunk);
    replies_.Add(chunk, got);
  }
}

FtpReply FtpControl::Command(const std::string& line) {
  SendControl(line + "\r\n");
  return ReadReply();
}

FtpReply FtpControl::Expect(const std::string& line, int expected) {
  Reply reply = Command(line);
  if (reply.code != expected) {
    throw std::runtime_error(line + ": expected " + std::to_string(expected) + ", got " +
                             reply.text);
  }
  return reply;
}

void FtpControl::Login(const std::string& user, const std::string& password) {
  const Reply reply = Command("USER " + user);
  if (reply.code == 230) return;
  if (reply.code != 331) throw std::runtime_error("USER: " + reply.text);
  Expect("PASS " + password, 230);
}

}  // namespace qftp::bench
