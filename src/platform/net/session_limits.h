// Caps on the sessions a server runs at once: in all, and from one peer
// address, so that one host cannot take every place (and every descriptor)
// from the others. Sessions are counted from their acceptance to the end of
// their thread. One set may serve several servers (the plain and the
// implicit-TLS port), which then count together. Thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qftp::platform {

// Why a connection was refused, for its reply and the log.
struct SessionRefusal {
  enum class Cap { kTotal, kPerAddress };
  // The peer's address as the log shows it (IPv4-mapped IPv6 as IPv4).
  std::string address;
  Cap cap = Cap::kTotal;
  // The cap that was reached: sessions open in all or from `address`.
  std::size_t limit = 0;
};

class SessionLimits {
  struct Counts;

 public:
  // 0: no such cap.
  SessionLimits(std::size_t total, std::size_t per_address);

  // One session's place; given back when destroyed (or assigned over).
  // Move-only.
  class Place {
   public:
    Place(Place&&) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { GiveBack(); }

   private:
    friend class SessionLimits;
    Place(std::shared_ptr<Counts> counts, std::string address)
        : counts_(std::move(counts)), address_(std::move(address)) {}
    void GiveBack() noexcept;
    std::shared_ptr<Counts> counts_;  // null once moved from
    std::string address_;
  };

  // A place for a session from `address`; nullopt when a cap is reached,
  // `refusal` then says which (the per-address cap is checked first: it
  // names the one to blame). A place may outlive this object.
  std::optional<Place> Take(const std::string& address, SessionRefusal& refusal);

  std::size_t total() const { return total_; }
  std::size_t per_address() const { return per_address_; }
  // Places held now, in all and from `address`.
  std::size_t Open() const;
  std::size_t OpenFrom(const std::string& address) const;

 private:
  struct Counts {
    std::mutex mutex;
    std::size_t open = 0;
    // Only addresses with places held: bounded by the sessions running.
    std::map<std::string, std::size_t> by_address;
    void Give(const std::string& address);
  };

  std::size_t total_;
  std::size_t per_address_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace qftp::platform
