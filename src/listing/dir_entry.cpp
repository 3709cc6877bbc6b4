#include "listing/dir_entry.h"

#include <algorithm>
#include <utility>

#include "listing/list_paths.h"
#include "listing/name_order.h"
#include "text/ascii.h"

namespace qftp {

std::size_t TDirEntry::FoldedHash::operator()(std::size_t index) const {
  // FNV-1a over the lowercased bytes.
  std::size_t hash = 14695981039346656037ull;
  for (const char c : (*entries)[index].PathName) {
    hash ^= static_cast<unsigned char>(AsciiLower(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool TDirEntry::FoldedEqual::operator()(std::size_t a, std::size_t b) const {
  return EqualsIgnoreCase((*entries)[a].PathName, (*entries)[b].PathName);
}

TDirEntry::TDirEntry(std::string path_name, const TFTPListOutputItem* item)
    : path_name_(std::move(path_name)),
      item_(item),
      folded_names_(0, FoldedHash{&entries_}, FoldedEqual{&entries_}) {}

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
    if (!folded_names_.insert(entries_.size() - 1).second) entries_.pop_back();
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
  folded_names_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) folded_names_.insert(i);
  duplicate_index_stale_ = false;
}

void TDirEntry::SortByName() {
  // The order compares the final components of the item names. A final
  // component is a suffix of the name, so it can be compared in place as a
  // NUL-terminated string; sorting (key, index) pairs keeps the moves cheap.
  std::vector<std::pair<const char*, std::size_t>> order;
  order.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    order.emplace_back(FinalComponent(entries_[i].Item->Name()).data(), i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return NameBefore(a.first, b.first); });
  std::vector<TListedEntry> sorted;
  sorted.reserve(entries_.size());
  for (const auto& [key, index] : order) sorted.push_back(std::move(entries_[index]));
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
