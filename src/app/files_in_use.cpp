/*
 * Keeps a set of file identities under one mutex and runs the caller's open and remove callbacks
 * while holding it. OpenClaimed inserts an identity and hands out a Claim, whose Release erases
 * it; the other operations only look it up. The mutex is not recursive, so a callback must not
 * call into the same table or release one of its claims.
 */
#include "app/files_in_use.h"

#include <utility>

namespace qftp::app {

FilesInUse::Claim::Claim(Claim&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), key_(std::move(other.key_)) {}

FilesInUse::Claim& FilesInUse::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    // The old entry goes before table_ and key_ are overwritten, otherwise nothing could erase it
    // and its file would stay busy.
    Release();
    table_ = std::exchange(other.table_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void FilesInUse::Claim::Release() {
  // Emptying table_ first makes a repeated call skip the erase, which could otherwise drop another
  // upload's newer entry for the same identity.
  if (FilesInUse* table = std::exchange(table_, nullptr)) {
    const std::lock_guard lock(table->mutex_);
    table->identities_.erase(key_);
  }
  key_.clear();
}

FilesInUse::Opened FilesInUse::OpenClaimed(const Opener& open) {
  Opened opened;
  const std::lock_guard lock(mutex_);
  opened.file = open();
  if (!opened.file.valid()) return opened;
  std::string identity = opened.file.Identity();
  if (!identities_.insert(identity).second) {
    opened.file.Close();
    opened.busy = true;
    return opened;
  }
  // No second lock on mutex_ happens here: the empty target and the moved-from temporary both have
  // a null table_, so their Release skips it.
  opened.claim = Claim(this, std::move(identity));
  return opened;
}

FilesInUse::Opened FilesInUse::OpenUnclaimed(const Opener& open) {
  Opened opened;
  const std::lock_guard lock(mutex_);
  opened.file = open();
  if (opened.file.valid() && identities_.contains(opened.file.Identity())) {
    opened.file.Close();
    opened.busy = true;
  }
  return opened;
}

FilesInUse::Removal FilesInUse::RemoveUnclaimed(const Opener& open, const Remover& remove) {
  const std::lock_guard lock(mutex_);
  const std::string identity = IdentityOf(open);
  if (identity.empty()) return Removal::kMissing;
  if (identities_.contains(identity)) return Removal::kBusy;
  return remove() ? Removal::kRemoved : Removal::kFailed;
}

FilesInUse::Removal FilesInUse::RemoveOwn(const Claim& own, const Opener& open,
                                          const Remover& remove) {
  const std::lock_guard lock(mutex_);
  if (own.table_ != this) return Removal::kBusy;
  if (IdentityOf(open) != own.key_) return Removal::kMissing;
  return remove() ? Removal::kRemoved : Removal::kFailed;
}

std::string FilesInUse::IdentityOf(const Opener& open) {
  const platform::File file = open();
  return file.valid() ? file.Identity() : std::string();
}

}  // namespace qftp::app
