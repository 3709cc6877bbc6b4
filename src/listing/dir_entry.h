// The directory tree a listing builds while it writes: each node stands for
// one directory (the root for the listed directory itself) and holds the
// entries listed in it.
//
// Ownership: a node owns its child nodes; it refers to items it does not own,
// which must outlive the tree (the listing output's items do). Not
// thread-safe; a tree lives inside one write call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

  // Starts fetching the memory AddEntry(path, ...) reads to place `path` in
  // this node (the duplicate index slot of its name), so that a caller
  // adding many entries overlaps those waits with the work on the entries
  // before it. A hint only: changes nothing. `path` is read here.
  void FetchAheadFor(std::string_view path) const;

  // Makes room for `count` entries in this node, so that a large listing
  // does not regrow its tables as it goes.
  void ReserveEntries(std::size_t count);

  // Orders the entries by the final component of their path name (see
  // NameBefore; the path must be NUL-terminated after it, as a name held in
  // a std::string is), the child nodes by the collation of their PathName,
  // and does the same in every child. Both orders are those of a stable
  // sort.
  void SortByName();

 private:
  // True when `path` may belong to `child`'s subtree and so is offered to it.
  static bool MayHold(const TDirEntry& child, std::string_view path);
  bool BelongsHere(std::string_view path) const;
  void RebuildDuplicateIndex();
  // Records entries_[index] in the duplicate index unless an entry of the
  // same name ignoring ASCII case is there already; false when one was.
  bool IndexFoldedName(std::size_t index);
  void ResizeDuplicateIndex(std::size_t slots);

  std::string path_name_;
  const TFTPListOutputItem* item_;
  std::vector<std::unique_ptr<TDirEntry>> sub_dirs_;
  std::vector<TListedEntry> entries_;
  // Open-addressed set of positions in entries_, one per distinct name
  // ignoring case: 0 marks a free slot; otherwise the low half holds a
  // position plus one and the high half the upper half of the name's hash,
  // so that most probes need not read the names themselves. The size is a
  // power of two, kept at most half full.
  std::vector<std::uint64_t> folded_slots_;
  std::size_t folded_count_ = 0;
  // Set by SortByName(): folded_slots_ holds positions from before the sort.
  bool duplicate_index_stale_ = false;
};

}  // namespace qftp
