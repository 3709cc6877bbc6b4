/*
 * Counts open sessions in all and per address, and refuses a new one once a cap is reached. Take
 * checks and counts under one lock, so two callers cannot both get the last place. The Place it
 * returns shares ownership of the counts and lowers them when it is given back.
 */
#include "platform/net/session_limits.h"

namespace qftp::platform {

SessionLimits::SessionLimits(std::size_t total, std::size_t per_address)
    : total_(total), per_address_(per_address), counts_(std::make_shared<Counts>()) {}

SessionLimits::Place& SessionLimits::Place::operator=(Place&& other) noexcept {
  // Without this test, assigning a place to itself would give back a place still in use.
  if (this != &other) {
    GiveBack();
    counts_ = std::move(other.counts_);
    address_ = std::move(other.address_);
  }
  return *this;
}

void SessionLimits::Place::GiveBack() noexcept {
  if (counts_) counts_->Give(address_);
  // With the pointer gone, a second call does nothing, so each place is given back once.
  counts_.reset();
}

void SessionLimits::Counts::Give(const std::string& address) {
  std::lock_guard lock(mutex);
  --open;
  const auto it = by_address.find(address);
  // A count of 2 drops to 1 and stays; a count of 1 drops to 0 and its entry goes.
  if (it != by_address.end() && --it->second == 0) by_address.erase(it);
}

std::optional<SessionLimits::Place> SessionLimits::Take(const std::string& address,
                                                        SessionRefusal& refusal) {
  std::lock_guard lock(counts_->mutex);
  const auto it = counts_->by_address.find(address);
  const std::size_t from_address = it == counts_->by_address.end() ? 0 : it->second;
  // The count does not yet include the newcomer: with a cap of 2, counts of 0 and 1 pass and 2 is
  // refused.
  if (per_address_ > 0 && from_address >= per_address_) {
    refusal = {address, SessionRefusal::Cap::kPerAddress, per_address_};
    return std::nullopt;
  }
  if (total_ > 0 && counts_->open >= total_) {
    refusal = {address, SessionRefusal::Cap::kTotal, total_};
    return std::nullopt;
  }
  ++counts_->open;
  ++counts_->by_address[address];
  return Place(counts_, address);
}

std::size_t SessionLimits::Open() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->open;
}

std::size_t SessionLimits::OpenFrom(const std::string& address) const {
  std::lock_guard lock(counts_->mutex);
  const auto it = counts_->by_address.find(address);
  return it == counts_->by_address.end() ? 0 : it->second;
}

}  // namespace qftp::platform
