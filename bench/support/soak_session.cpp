/*
 * Runs random FTP sessions against a server and compares accepted uploads with the files in the
 * folder it serves, read straight from disk. A session logs in, clears what earlier sessions left
 * behind, performs a few random operations and ends in one of several ways. Each transfer opens
 * its own data connection, then takes its final reply from the control connection; replies have to
 * be consumed in order, or a late one would pass for the answer to the next command. Contents are
 * not stored but made again from a seed. Errors travel as exceptions to the session loop, while
 * the lists of kept and unfinished uploads outlive the session.
 */
#include "support/soak_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/ftp_client.h"
#include "support/ftp_control.h"
#include "support/unique_fd.h"

namespace qftp::bench {
namespace {

using Clock = std::chrono::system_clock;

// Own uploads are fetched and deleted only while the server still allows it
// (five minutes after their last change), with room to spare.
constexpr std::chrono::minutes kFreshFor{4};
// Accepted uploads a client keeps before it deletes the oldest.
constexpr std::size_t kKeptUploads = 6;
// Bounds the list when a long run keeps failing; later texts are discarded while the counters go
// on.
constexpr std::size_t kNotesKept = 20;

// The session ended on purpose in the middle of something.
struct Dropped {};

[[noreturn]] void FailErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes with a reset instead of an orderly end, as a killed client does.
void Reset(UniqueFd& fd) {
  if (!fd.valid()) return;
  // Lingering switched on with a time of zero makes close discard unsent data and send RST instead
  // of FIN.
  const linger abrupt{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  fd.Close();
}

void SendAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    // A server that has already closed must surface here as an EPIPE error; without MSG_NOSIGNAL
    // the SIGPIPE would end the whole benchmark. The call may also take only part of the bytes,
    // hence the loop.
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) FailErrno("data send");
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

}  // namespace

void SoakTally::Note(const std::string& what) {
  const std::lock_guard lock(mutex_);
  if (notes_.size() < kNotesKept) notes_.push_back(what);
}

// Hands out a copy made under the lock, so the caller can walk it while other clients still add
// notes.
std::vector<std::string> SoakTally::Notes() const {
  const std::lock_guard lock(mutex_);
  return notes_;
}

// Each step of the generator yields eight bytes and the last copy is cut to fit: 20 bytes are
// written as 8, 8 and 4. The same seed and count give the same bytes within a run, which is what
// lets a check do without the original.
std::string PayloadBytes(std::uint64_t seed, std::size_t count) {
  std::string bytes(count, '\0');
  std::uint64_t state = seed;
  for (std::size_t at = 0; at < count; at += 8) {
    // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(bytes.data() + at, &z, std::min<std::size_t>(8, count - at));
  }
  return bytes;
}

// The control connection of one session and its data connections.
class SoakClient::Session final : public FtpControl {
 public:
  explicit Session(std::uint16_t port) : control_(ConnectLoopback(port)) {
    if (ReadReply().code != 220) throw std::runtime_error("no greeting");
    Login("anonymous", "soak@");
    // Binary type, because an ASCII transfer may convert line ends and the byte comparisons would
    // then fail.
    Expect("TYPE I", 200);
  }

  UniqueFd OpenPassive() {
    const PassiveAddress address = ParsePassiveReply(Expect("PASV", 227));
    return ConnectWithoutDelay(address.host, address.port);
  }

  // Opens the data connection and sends `command_line`; 150 or 125 expected.
  UniqueFd Start(const std::string& command_line) {
    // Connected before the command goes out, since the passive address is known by then and the
    // server needs the connection to move any data.
    UniqueFd data = OpenPassive();
    const Reply start = Command(command_line);
    if (start.code != 150 && start.code != 125) {
      throw std::runtime_error(command_line + ": " + start.text);
    }
    return data;
  }

  // ABOR in the middle of a transfer, the data connection closed after it;
  // then NOOP, whose 200 shows that every reply before it has been read.
  void Abort(UniqueFd& data, bool reset) {
    SendControl("ABOR\r\n");
    if (reset) {
      Reset(data);
    } else {
      data.Close();
    }
    SendControl("NOOP\r\n");
    // The number of replies to ABOR varies, so the 200 of NOOP marks the end: 426, 226, 200 is one
    // valid run, and 226, 200 another. At most three replies may come before the 200.
    for (int replies = 0; replies < 4; ++replies) {
      const Reply reply = ReadReply();
      if (reply.code == 200) return;
      if (reply.code != 426 && reply.code != 226 && reply.code != 225 && reply.code != 451) {
        throw std::runtime_error("ABOR: " + reply.text);
      }
    }
    throw std::runtime_error("ABOR: too many replies");
  }

  // Ends the session as a vanished client does: everything reset or hung up.
  [[noreturn]] void Drop(UniqueFd& data, bool reset) {
    if (reset) {
      Reset(data);
      Reset(control_);
    } else {
      data.Close();
      control_.Close();
    }
    // Leaves the operation and skips the rest of the session. Dropped does not derive from
    // std::exception, so the handler that counts failures does not take it.
    throw Dropped{};
  }

  // 0: QUIT, 1: a hang-up, 2: a reset.
  void End(int how) {
    if (how == 0) {
      Expect("QUIT", 221);
      char byte;
      // Waits for the server to close its side, discarding whatever still arrives; an error ends
      // the wait too.
      while (::recv(control_.get(), &byte, 1, 0) > 0) {
      }
    }
    if (how == 2) Reset(control_);
    control_.Close();
  }

  void ResetControl() { Reset(control_); }

 private:
  void SendControl(const std::string& bytes) override {
    SendAll(control_.get(), bytes.data(), bytes.size());
  }
  std::size_t ReceiveControl(char* out, std::size_t size) override {
    const ssize_t got = ::recv(control_.get(), out, size, 0);
    if (got < 0) FailErrno("control recv");
    // An orderly close is turned into an exception, so the code reading replies never gets a count
    // of zero from here.
    if (got == 0) throw std::runtime_error("control connection closed by the server");
    return static_cast<std::size_t>(got);
  }

  UniqueFd control_;
};

// The number fixes the random sequence (client 3 is seeded with 0x5EED0003) and is part of every
// upload's name, so clients sharing a folder need different numbers.
SoakClient::SoakClient(const SoakTarget& target, SoakTally& tally, int number)
    : target_(target), tally_(tally), number_(number), random_(0x5EED0000u + number) {}

void SoakClient::RunSession() {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> operations(1, 8);
  try {
    Session session(target_.port);
    // Reached only after greeting and login; a constructor that throws goes to the failure count
    // instead.
    ++tally_.sessions;
    RemoveLeftovers(session);
    for (int left = operations(random_); left > 0; --left) {
      // Out of 100: 35 uploads, 25 downloads, 25 listings, 15 deletes.
      const int pick = percent(random_);
      if (pick < 35) {
        Upload(session);
      } else if (pick < 60) {
        Download(session);
      } else if (pick < 85) {
        List(session);
      } else {
        Delete(session);
      }
    }
    const int ending = percent(random_);
    // 60 in 100 sessions end with QUIT, 20 with a hang-up and 20 with a reset.
    session.End(ending < 60 ? 0 : ending < 80 ? 1 : 2);
  } catch (const Dropped&) {
    ++tally_.drops;
  } catch (const std::exception& error) {
    ++tally_.failures;
    tally_.Note("client " + std::to_string(number_) + ": " + error.what());
  }
}

void SoakClient::RemoveLeftovers(Session& session) {
  std::vector<std::string> busy;
  for (const std::string& name : leftovers_) {
    // Through the server, as a client would: an upload the server has not
    // finished yet answers 450 and is tried again later. Removed here only
    // past the server's window, when it is long done with it.
    const FtpReply reply = session.Command("DELE " + name);
    if (reply.code == 450) {
      busy.push_back(name);
    } else if (reply.code != 250) {
      std::error_code ignored;
      std::filesystem::remove(target_.root / name, ignored);
    }
  }
  // Replaced only after the whole loop. If a command throws midway the old list stays, and names
  // already deleted are simply tried again next time, where a missing file does no harm.
  leftovers_ = std::move(busy);
}

void SoakClient::Upload(Session& session) {
  std::uniform_int_distribution<int> percent(0, 99);
  // Mostly small files, some of a few hundred KiB, a few of some MiB.
  const int band = percent(random_);
  // 70 in 100 uploads have up to 16 KiB, 25 up to 512 KiB and 5 up to 4 MiB; zero is possible, so
  // empty files are covered as well.
  const std::size_t size =
      std::uniform_int_distribution<std::size_t>(0, band < 70   ? 16 << 10
                                                    : band < 95 ? 512 << 10
                                                                : 4 << 20)(random_);
  const KeptUpload upload{
      "soak-" + std::to_string(number_) + "-" + std::to_string(next_upload_++) + ".bin", random_(),
      size};
  const std::string bytes = PayloadBytes(upload.seed, upload.size);
  // Kept as a leftover until accepted.
  leftovers_.push_back(upload.name);
  UniqueFd data = session.Start("STOR " + upload.name);
  const int ending = percent(random_);
  // 0 to 4 abort with a reset, 5 to 9 abort with a plain close, 95 to 97 vanish by closing, 98 and
  // 99 by resetting.
  if (ending < 10 || ending >= 95) {
    // Part of the bytes, then ABOR or the whole client gone.
    SendAll(data.get(), bytes.data(), bytes.size() / 2);
    if (ending < 10) {
      ++tally_.aborts;
      session.Abort(data, ending < 5);
      return;
    }
    ++tally_.drops;
    session.Drop(data, ending >= 98);
  }
  SendAll(data.get(), bytes.data(), bytes.size());
  // Closing is what tells the server the file is complete, so it must come before waiting for the
  // 226.
  data.Close();
  const FtpReply done = session.ReadReply();
  if (done.code != 226) throw std::runtime_error("STOR end: " + done.text);
  ++tally_.uploads_accepted;
  // The name is still the last entry, as nothing else is added between the push above and this
  // point.
  leftovers_.pop_back();
  Check(upload);
  kept_.push_back(upload);
  if (kept_.size() > kKeptUploads) Delete(session);
}

void SoakClient::Download(Session& session) {
  std::uniform_int_distribution<int> percent(0, 99);
  const KeptUpload* own = nullptr;
  std::string name;
  std::int64_t size = 0;
  if (!kept_.empty() && percent(random_) < 50) {
    // The pointer stays valid because nothing in this method changes kept_.
    own = &kept_[std::uniform_int_distribution<std::size_t>(0, kept_.size() - 1)(random_)];
    const auto written = std::filesystem::last_write_time(target_.root / own->name);
    if (std::filesystem::file_time_type::clock::now() - written > kFreshFor) own = nullptr;
  }
  if (own != nullptr) {
    name = own->name;
    size = static_cast<std::int64_t>(own->size);
  } else {
    // Needs at least one shared file: with an empty list, size() - 1 would wrap around.
    const auto& shared = target_.shared_files[std::uniform_int_distribution<std::size_t>(
        0, target_.shared_files.size() - 1)(random_)];
    name = shared.first;
    size = shared.second;
  }
  UniqueFd data = session.Start("RETR " + name);
  const int ending = percent(random_);
  std::string received;
  char chunk[64 << 10];
  for (;;) {
    const ssize_t got = ::recv(data.get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailErrno("data recv");
    if (got == 0) break;
    // Only own uploads can be compared by content; for shared files the length alone is checked.
    if (own != nullptr) received.append(chunk, static_cast<std::size_t>(got));
    // Counts down to zero: 100000 bytes arriving as 65536 and 34464 leave 0. A positive rest means
    // a short transfer, a negative one too many bytes.
    size -= got;
    // The choice was made before the loop, so an abort or drop strikes after the first chunk. A
    // small file may be fully sent by then, and an empty one is never cut.
    if (ending < 10) {
      ++tally_.aborts;
      session.Abort(data, ending < 5);
      return;
    }
    if (ending >= 96) {
      ++tally_.drops;
      session.Drop(data, ending >= 98);
    }
  }
  data.Close();
  const FtpReply done = session.ReadReply();
  if (done.code != 226) throw std::runtime_error("RETR end: " + done.text);
  if (size != 0) throw std::runtime_error("RETR " + name + ": wrong length");
  if (own != nullptr && received != PayloadBytes(own->seed, own->size)) {
    throw std::runtime_error("RETR " + name + ": bytes differ from the upload");
  }
  ++tally_.downloads;
}

void SoakClient::List(Session& session) {
  static const char* const kCommands[] = {"LIST", "NLST", "MLSD", "LIST -la"};
  const std::string command =
      kCommands[std::uniform_int_distribution<int>(0, std::size(kCommands) - 1)(random_)];
  UniqueFd data = session.Start(command);
  char chunk[64 << 10];
  for (;;) {
    const ssize_t got = ::recv(data.get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailErrno("listing recv");
    // The listing itself is not examined; it is drained so that the server can finish and send its
    // 226.
    if (got == 0) break;
  }
  data.Close();
  const FtpReply done = session.ReadReply();
  if (done.code != 226) throw std::runtime_error(command + " end: " + done.text);
  ++tally_.listings;
}

void SoakClient::Delete(Session& session) {
  if (kept_.empty()) return;
  // The oldest first: its window closes first.
  const KeptUpload upload = kept_.front();
  // Taken off the list before anything can throw, so a failed delete is not repeated in a later
  // session.
  kept_.erase(kept_.begin());
  const auto file = target_.root / upload.name;
  // Last chance to compare the bytes before the file goes. If it is already missing, this counts
  // it as lost and the time query below throws, ending the session.
  Check(upload);
  const auto written = std::filesystem::last_write_time(file);
  if (std::filesystem::file_time_type::clock::now() - written > kFreshFor) {
    // Past the server's window: checked, then removed here to save room.
    std::filesystem::remove(file);
    return;
  }
  const FtpReply reply = session.Command("DELE " + upload.name);
  if (reply.code != 250) throw std::runtime_error("DELE: " + reply.text);
  ++tally_.deletes;
  // The reply alone is not believed; the file must really have left the disk.
  if (std::filesystem::exists(file)) throw std::runtime_error("DELE left " + upload.name);
  if (kept_.size() > kKeptUploads) Delete(session);
}

void SoakClient::Check(const KeptUpload& upload) {
  std::ifstream in(target_.root / upload.name, std::ios::binary);
  const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Counts checks, not files: one upload can be checked after its transfer, before its delete and
  // in the final audit.
  ++tally_.uploads_checked;
  // A file that could not be opened also reads as an empty string, so this test comes first to
  // tell a missing file from an upload of zero bytes.
  if (!in.is_open()) {
    ++tally_.uploads_lost;
    tally_.Note("upload " + upload.name + " is gone");
  } else if (on_disk != PayloadBytes(upload.seed, upload.size)) {
    ++tally_.uploads_lost;
    tally_.Note("upload " + upload.name + ": the bytes on disk differ (" +
                std::to_string(on_disk.size()) + " of " + std::to_string(upload.size) + ")");
  }
}

// Works on the disk alone, without a session. kept_ has no lock, so RunSession of the same client
// must not be running meanwhile.
void SoakClient::AuditKept() {
  for (const KeptUpload& upload : kept_) Check(upload);
}

}  // namespace qftp::bench
