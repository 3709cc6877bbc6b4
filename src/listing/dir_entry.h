// The directory tree a listing builds while it writes: each node stands for
// one directory (the root for the listed directory itself) and holds the
// entries listed in it.
//
// Ownership: a node owns its child nodes; it refers to items it does not own,
// which must outlive the tree (the listing output's items do). Not
// thread-safe; a tree lives inside one write call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "listing/list_output_item.h"

namespace qftp {

// One entry listed in a node: its path name (relative to the listed
// directory; a view into text that outlives the tree, normally the item's own
// name) and the item it stands for (not owned, never null).
struct TListedEntry {
  std::string_view PathName;
  const TFTPListOutputItem* Item = nullptr;
};

class TDirEntry {
 public:
  // `path_name`: the node's directory path relative to the listed directory,
  // without a leading separator ("" for the root). `item`: the directory item
  // the node stands for (null for the root).
  TDirEntry(std::string path_name, const TFTPListOutputItem* item);
  TDirEntry(const TDirEntry&) = delete;
  TDirEntry& operator=(const TDirEntry&) = delete;

  const std::string& PathName() const { return path_name_; }
  const TFTPListOutputItem* Item() const { return item_; }
  // Child nodes, in insertion order until SortByName().
  const std::vector<std::unique_ptr<TDirEntry>>& SubDirs() const { return sub_dirs_; }
  // Entries listed here, in gathering order until SortByName().
  const std::vector<TListedEntry>& Entries() const { return entries_; }

  // Places `path` in the node whose PathName equals its parent path (after
  // StripLeadingSeparators), searching this node and then, depth-first in
  // insertion order, the children whose item's parent path `path` begins with. A path equal to an
  // entry already there except for ASCII letter case is dropped. Returns whether a node was found
  // (true also when the entry was dropped as a duplicate). The tree keeps a
  // view of `path`: its text must outlive the tree (a listing passes a part
  // of the item's name, so that no name is copied).
  bool AddEntry(std::string_view path, const TFTPListOutputItem& item);

  // Like AddEntry, but for a directory: the node found gets a new child node
  // for `path` and lists `path` among its entries. Returns whether a node was
  // found; when none was, the directory is neither a node nor an entry.
  bool AddSubDir(std::string_view path, const TFTPListOutputItem& item);

  // Orders the entries by name (see NameBefore), the child nodes by the
  // collation of their PathName, and does the same in every child. Both
  // sorts are stable.
  void SortByName();

 private:
  // True when `path` may belong to `child`'s subtree and so is offered to it.
  static bool MayHold(const TDirEntry& child, std::string_view path);
  bool BelongsHere(std::string_view path) const;
  void RebuildDuplicateIndex();

  // Hashes and compares entries_[index].PathName ignoring ASCII case, so the
  // duplicate check needs no folded copy of every name.
  struct FoldedHash {
    const std::vector<TListedEntry>* entries;
    std::size_t operator()(std::size_t index) const;
  };
  struct FoldedEqual {
    const std::vector<TListedEntry>* entries;
    bool operator()(std::size_t a, std::size_t b) const;
  };

  std::string path_name_;
  const TFTPListOutputItem* item_;
  std::vector<std::unique_ptr<TDirEntry>> sub_dirs_;
  std::vector<TListedEntry> entries_;
  // Indexes into entries_, one per distinct name ignoring case. Refers to
  // entries_ of this node, which is why a node can be neither copied nor
  // moved.
  std::unordered_set<std::size_t, FoldedHash, FoldedEqual> folded_names_;
  // Set by SortByName(): folded_names_ holds positions from before the sort.
  bool duplicate_index_stale_ = false;
};

}  // namespace qftp
