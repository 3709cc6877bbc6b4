// The files uploads are writing right now, so that no other session deletes,
// reads, sizes or appends to one of them. Files are known by their identity
// (platform::File::Identity), so no spelling of a path slips past.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace qftp::app {

// Thread-safe; one lock, held only to look up or change the table.
class FilesInUse {
 public:
  // A file's place in the table, given back when the claim goes (however
  // the upload ends). Move-only; empty claims hold nothing.
  class Claim {
   public:
    Claim() = default;
    ~Claim() { Release(); }
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    explicit operator bool() const { return table_ != nullptr; }
    // Gives the file back now; idempotent.
    void Release();

   private:
    friend class FilesInUse;
    Claim(FilesInUse* table, std::string key) : table_(table), key_(std::move(key)) {}

    FilesInUse* table_ = nullptr;
    std::string key_;
  };

  FilesInUse() = default;
  FilesInUse(const FilesInUse&) = delete;
  FilesInUse& operator=(const FilesInUse&) = delete;

  // Claims the file of `identity` for writing; an empty claim when another
  // upload holds it.
  Claim TryClaim(const std::string& identity);
  bool InUse(const std::string& identity) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> identities_;  // guarded by mutex_
};

}  // namespace qftp::app
