#include "app/files_in_use.h"

#include <utility>

namespace qftp::app {

FilesInUse::Claim::Claim(Claim&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), key_(std::move(other.key_)) {}

FilesInUse::Claim& FilesInUse::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = std::exchange(other.table_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void FilesInUse::Claim::Release() {
  if (FilesInUse* table = std::exchange(table_, nullptr)) {
    const std::lock_guard lock(table->mutex_);
    table->identities_.erase(key_);
  }
}

FilesInUse::Claim FilesInUse::TryClaim(const std::string& identity) {
  const std::lock_guard lock(mutex_);
  if (!identities_.insert(identity).second) return Claim();
  return Claim(this, identity);
}

bool FilesInUse::InUse(const std::string& identity) const {
  const std::lock_guard lock(mutex_);
  return identities_.contains(identity);
}

}  // namespace qftp::app
