// What the benchmarks' FTP clients share above the way their control bytes
// travel (plain or under TLS): replies cut out of the received bytes,
// multi-line ones whole; commands and their expected codes; the login; and
// the address a PASV reply names. Failures throw std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qftp::bench {

struct FtpReply {
  int code = 0;
  std::string text;  // every line, CR LF kept
};

// Received control bytes, cut into replies: a reply is whole at its first
// line, or for a multi-line one ("123-") at the line that starts with the
// same code and a blank.
class FtpReplyBuffer {
 public:
  void Add(const char* bytes, std::size_t size) { pending_.append(bytes, size); }
  // Takes the first whole reply out of what was added; nullopt until more
  // bytes come. Throws when a reply's first line is too short for a code.
  std::optional<FtpReply> Take();
  // Bytes added and not yet taken as part of a reply.
  bool empty() const { return pending_.empty(); }

 private:
  std::string pending_;
};

// The IPv4 address and port in a 227 reply's "(h1,h2,h3,h4,p1,p2)".
struct PassiveAddress {
  std::uint32_t host = 0;
  std::uint16_t port = 0;
};
PassiveAddress ParsePassiveReply(const FtpReply& reply);

// A client's control connection; the client supplies the transport.
class FtpControl {
 public:
  using Reply = FtpReply;

  // Sends one command line and reads the whole reply.
  Reply Command(const std::string& line);
  // As Command, and throws unless the reply code is `expected`.
  Reply Expect(const std::string& line, int expected);
  Reply ReadReply();
  // USER and PASS; 230 expected (331 then 230, or 230 straight away).
  void Login(const std::string& user, const std::string& password);

 protected:
  FtpControl() = default;
  ~FtpControl() = default;
  FtpControl(const FtpControl&) = delete;
  FtpControl& operator=(const FtpControl&) = delete;

  // Sends every byte of `bytes` on the control connection.
  virtual void SendControl(const std::string& bytes) = 0;
  // Receives at least one byte into `out`; throws at the connection's end.
  virtual std::size_t ReceiveControl(char* out, std::size_t size) = 0;

  // Received bytes that are not part of a reply taken yet.
  bool HasUnreadBytes() const { return !replies_.empty(); }

 private:
  FtpReplyBuffer replies_;
};

}  // namespace qftp::bench
