// One client of the soak benchmark: sessions one after another against the
// program, each a random run of uploads, downloads, listings, deletes and
// aborts, ended as real clients end them (QUIT, a hang-up, a reset), some of
// them in the middle of a transfer. Every upload the server accepted (226
// after all its bytes) is read back from the disk and compared byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qftp::bench {

// What all clients count together. Thread-safe.
struct SoakTally {
  std::atomic<long> sessions{0};
  std::atomic<long> uploads_accepted{0};
  std::atomic<long> uploads_checked{0};
  std::atomic<long> downloads{0};
  std::atomic<long> listings{0};
  std::atomic<long> deletes{0};
  std::atomic<long> aborts{0};
  std::atomic<long> drops{0};
  // Accepted uploads whose bytes on disk differ from what was sent, or that
  // are gone while the client never deleted them.
  std::atomic<long> uploads_lost{0};
  // Anything else that went wrong (a refusal, a reset the client did not
  // make); under this load some are expected, none is a memory fault.
  std::atomic<long> failures{0};

  // Keeps the first few failure texts for the report.
  void Note(const std::string& what);
  std::vector<std::string> Notes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notes_;
};

// `count` pseudo-random bytes picked by `seed`: an upload's content, made
// again to check it.
std::string PayloadBytes(std::uint64_t seed, std::size_t count);

struct SoakTarget {
  std::uint16_t port = 0;
  std::filesystem::path root;  // the folder the program serves
  // Files below `root` that every client may download, with their sizes.
  std::vector<std::pair<std::string, std::int64_t>> shared_files;
};

class SoakClient {
 public:
  SoakClient(const SoakTarget& target, SoakTally& tally, int number);

  // One session: connect, log in, a few operations, an ending. Returns
  // without throwing; what failed is counted.
  void RunSession();
  // Checks the uploads still kept against the disk (after the load).
  void AuditKept();

 private:
  struct KeptUpload {
    std::string name;
    std::uint64_t seed;
    std::size_t size;
  };
  class Session;

  void RemoveLeftovers(Session& session);
  void Upload(Session& session);
  void Download(Session& session);
  void List(Session& session);
  void Delete(Session& session);
  void Check(const KeptUpload& upload);

  const SoakTarget& target_;
  SoakTally& tally_;
  const int number_;
  std::mt19937_64 random_;
  long next_upload_ = 0;
  std::vector<KeptUpload> kept_;  // accepted and not deleted
  // What aborted and dropped uploads left, removed at the next session so
  // that the folder listed stays the same size all along.
  std::vector<std::string> leftovers_;
};

}  // namespace qftp::bench
