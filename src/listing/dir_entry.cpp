#include "listing/dir_entry.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "listing/list_paths.h"
#include "listing/name_order.h"
#include "platform/files/collation.h"
#include "text/ascii.h"

namespace qftp {

namespace {

// AsciiLower as a byte, inlined: a large listing hashes every name twice.
inline unsigned char FoldedByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// FNV-1a over the lowercased bytes.
std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= FoldedByte(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// A name's first sixteen bytes (up to its NUL) as two big-endian words: in
// byte order, names whose words differ compare as their words do.
struct NamePrefix {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

NamePrefix PrefixOf(const char* name) {
  NamePrefix prefix;
  for (int i = 0; i < 16 && name[i] != '\0'; ++i) {
    std::uint64_t& word = i < 8 ? prefix.high : prefix.low;
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * (7 - i % 8));
  }
  return prefix;
}

struct SortKey {
  NamePrefix prefix;
  const char* name;  // final component, NUL-terminated
  // Position in gathering order: decides between names of equal rank, so
  // that an unstable sort gives the order a stable one would.
  std::uint32_t index;
  // The prefix decides: byte-order collation and a name not beginning with ".".
  bool by_prefix;
};

bool KeyBefore(const SortKey& a, const SortKey& b) {
  if (a.by_prefix && b.by_prefix) {
    if (a.prefix.high != b.prefix.high) return a.prefix.high < b.prefix.high;
    if (a.prefix.low != b.prefix.low) return a.prefix.low < b.prefix.low;
  }
  const int order = NameCompare(a.name, b.name);
  return order != 0 ? order < 0 : a.index < b.index;
}

}  // namespace

TDirEntry::TDirEntry(std::string path_name, const TFTPListOutputItem* item)
    : path_name_(std::move(path_name)), item_(item) {}

void TDirEntry::FetchAheadFor(std::string_view path) const {
  if (folded_slots_.empty()) return;
  __builtin_prefetch(&folded_slots_[FoldedHash(path) & (folded_slots_.size() - 1)]);
}

void TDirEntry::ReserveEntries(std::size_t count) {
  entries_.reserve(count);
  std::size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  if (slots > folded_slots_.size()) ResizeDuplicateIndex(slots);
}

void TDirEntry::ResizeDuplicateIndex(std::size_t slots) {
  std::vector<std::uint64_t> old = std::exchange(folded_slots_, std::vector<std::uint64_t>(slots));
  const std::size_t mask = slots - 1;
  for (const std::uint64_t stored : old) {
    if (stored == 0) continue;
    const std::size_t index = (stored & 0xffffffffu) - 1;
    std::size_t slot = FoldedHash(entries_[index].PathName) & mask;
    while (folded_slots_[slot] != 0) slot = (slot + 1) & mask;
    folded_slots_[slot] = stored;
  }
}

bool TDirEntry::IndexFoldedName(std::size_t index) {
  if (index >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many entries in one folder");
  }
  if (2 * (folded_count_ + 1) > folded_slots_.size()) {
    ResizeDuplicateIndex(std::max<std::size_t>(16, 2 * folded_slots_.size()));
  }
  const std::string_view name = entries_[index].PathName;
  const std::uint64_t hash = FoldedHash(name);
  const std::uint64_t tag = hash & 0xffffffff00000000u;
  const std::size_t mask = folded_slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t stored = folded_slots_[slot];
    if (stored == 0) {
      folded_slots_[slot] = tag | (index + 1);
      ++folded_count_;
      return true;
    }
    if ((stored & 0xffffffff00000000u) == tag &&
        EqualsIgnoreCase(entries_[(stored & 0xffffffffu) - 1].PathName, name)) {
      return false;
    }
  }
}

bool TDirEntry::BelongsHere(std::string_view path) const {
  return StripLeadingSeparators(ParentPath(path)) == path_name_;
}

bool TDirEntry::MayHold(const TDirEntry& child, std::string_view path) {
  // The test looks at the parent of the child's item name, not at the child's
  // own path, so every child of the root is tried.
  const std::string_view child_parent = StripLeadingSeparators(ParentPath(child.item_->Name()));
  return path.starts_with(child_parent);
}

bool TDirEntry::AddEntry(std::string_view path, const TFTPListOutputItem& item) {
  if (BelongsHere(path)) {
    // Names that differ only in case would show as the same entry to a
    // case-insensitive client; the first one gathered wins.
    if (duplicate_index_stale_) RebuildDuplicateIndex();
    entries_.push_back(TListedEntry{path, &item});
    if (!IndexFoldedName(entries_.size() - 1)) entries_.pop_back();
    return true;
  }
  for (const auto& child : sub_dirs_) {
    if (MayHold(*child, path) && child->AddEntry(path, item)) return true;
  }
  return false;
}

bool TDirEntry::AddSubDir(std::string_view path, const TFTPListOutputItem& item) {
  if (BelongsHere(path)) {
    sub_dirs_.push_back(std::make_unique<TDirEntry>(std::string(path), &item));
    AddEntry(path, item);
    return true;
  }
  for (const auto& child : sub_dirs_) {
    if (MayHold(*child, path) && child->AddSubDir(path, item)) return true;
  }
  return false;
}

void TDirEntry::RebuildDuplicateIndex() {
  std::fill(folded_slots_.begin(), folded_slots_.end(), 0);
  folded_count_ = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) IndexFoldedName(i);
  duplicate_index_stale_ = false;
}

void TDirEntry::SortByName() {
  // The order compares the final components of the path names. A final
  // component is a suffix of the name, so it can be compared in place as a
  // NUL-terminated string; sorting (key, index) pairs keeps the moves cheap.
  // In byte order the first bytes of most names decide, and comparing them
  // as words held in the keys spares following every name into memory.
  // With the position as the last word the order is total, and an in-place
  // sort needs no second table of keys. The names lie scattered in memory:
  // each is fetched some entries ahead.
  constexpr std::size_t kFetchDistance = 16;
  const bool byte_order = platform::CollationIsByteOrder();
  std::vector<SortKey> order;
  order.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + kFetchDistance < entries_.size()) {
      const std::string_view ahead = entries_[i + kFetchDistance].PathName;
      __builtin_prefetch(ahead.data());
      __builtin_prefetch(ahead.data() + ahead.size());
    }
    const char* name = FinalComponent(entries_[i].PathName).data();
    const bool by_prefix = byte_order && name[0] != '.';
    // The duplicate index keeps the count below 2^32.
    order.push_back(SortKey{by_prefix ? PrefixOf(name) : NamePrefix{}, name,
                            static_cast<std::uint32_t>(i), by_prefix});
  }
  std::sort(order.begin(), order.end(),
            [](const SortKey& a, const SortKey& b) { return KeyBefore(a, b); });
  std::vector<TListedEntry> sorted;
  sorted.reserve(entries_.size());
  for (const SortKey& key : order) sorted.push_back(std::move(entries_[key.index]));
  entries_ = std::move(sorted);
  // The duplicate index refers to positions, which have just changed; it is
  // rebuilt only if another entry arrives.
  duplicate_index_stale_ = true;

  std::stable_sort(sub_dirs_.begin(), sub_dirs_.end(), [](const auto& a, const auto& b) {
    return CollateCompare(a->path_name_, b->path_name_) < 0;
  });
  for (const auto& child : sub_dirs_) child->SortByName();
}

}  // namespace qftp
