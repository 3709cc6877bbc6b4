// The files uploads are writing right now, so that no other session deletes,
// reads, sizes or appends to one of them. Files are known by their identity
// (platform::File::Identity), so no spelling of a path slips past.
//
// Whoever looks at the table acts on the disk in the same step, under the
// table's lock: an upload creates or opens its file and claims it, a
// download opens its file and checks it, a deletion checks and unlinks. No
// claim or deletion of another session can come between "is it busy" and
// the act. The lock is held for that one open (and unlink), never across a
// transfer.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/files/file.h"

namespace qftp::app {

// Thread-safe.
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
    // The claimed file's identity; empty for an empty claim.
    const std::string& Identity() const { return key_; }
    // Gives the file back now; idempotent.
    void Release();

   private:
    friend class FilesInUse;
    Claim(FilesInUse* table, std::string key) : table_(table), key_(std::move(key)) {}

    FilesInUse* table_ = nullptr;
    std::string key_;
  };

  // Opens or creates one file (by its path): an invalid File when there is
  // none to open or the name is taken. May throw; the table is then
  // unchanged and the exception passed on.
  using Opener = std::function<platform::File()>;
  // Deletes one file by its path; false when it could not.
  using Remover = std::function<bool()>;

  // What OpenClaimed and OpenUnclaimed found.
  struct Opened {
    // Invalid when the opener gave none or the file is busy.
    platform::File file;
    // Another upload holds the file (which was closed again).
    bool busy = false;
    // OpenClaimed only: the claim, held until the upload is over.
    Claim claim;
  };

  enum class Removal {
    kRemoved,
    kMissing,  // nothing to remove: no file (or, for RemoveOwn, not that file)
    kBusy,     // an upload holds the file, which stays
    kFailed,   // the remover failed
  };

  FilesInUse() = default;
  FilesInUse(const FilesInUse&) = delete;
  FilesInUse& operator=(const FilesInUse&) = delete;

  // For an upload: opens (or creates) the file and claims it in one step.
  // Throws what `open` throws, and platform::FileError.
  Opened OpenClaimed(const Opener& open);
  // For a download or a size: opens the file and hands it back only when
  // no upload holds it. Throws as OpenClaimed.
  Opened OpenUnclaimed(const Opener& open);
  // For DELE: opens the file to know it and, when no upload holds it, runs
  // `remove` before anyone can claim it. Throws as OpenClaimed.
  Removal RemoveUnclaimed(const Opener& open, const Remover& remove);
  // For a failed upload's own file: removed only while `own` still holds it
  // (kBusy once it was given back: another upload may hold the file now)
  // and the path still names it, never another file made under that name
  // meanwhile. Throws as OpenClaimed.
  Removal RemoveOwn(const Claim& own, const Opener& open, const Remover& remove);

 private:
  // The identity of the file `open` gives, closed again (so that a removal
  // on Windows does not wait for our handle); empty when it gives none.
  static std::string IdentityOf(const Opener& open);

  mutable std::mutex mutex_;
  std::set<std::string> identities_;  // guarded by mutex_
};

}  // namespace qftp::app
