// The items of one listing output, kept in fixed blocks: an item never moves
// once added (handlers keep references), and a folder of many entries costs
// one allocation per block rather than one per item or two.
//
// Not thread-safe; owned by one listing output.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "listing/list_output_item.h"

namespace qftp {

class TListItemStore {
 public:
  // Appends a default item and returns it; it stays in place until the store
  // is destroyed.
  TFTPListOutputItem& Add() {
    if (count_ % kBlockItems == 0) {
      blocks_.push_back(std::make_unique<TFTPListOutputItem[]>(kBlockItems));
    }
    return (*this)[count_++];
  }

  std::size_t size() const { return count_; }

  // REQUIRES: index < size().
  TFTPListOutputItem& operator[](std::size_t index) {
    return blocks_[index / kBlockItems][index % kBlockItems];
  }
  const TFTPListOutputItem& operator[](std::size_t index) const {
    return blocks_[index / kBlockItems][index % kBlockItems];
  }

  // Calls `visit` with every item in the order they were added.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (std::size_t i = 0; i < count_; ++i) visit((*this)[i]);
  }

 private:
  // A power of two, so that an index splits with a shift and a mask; small
  // enough that a short listing does not pay for many unused items.
  static constexpr std::size_t kBlockItems = 64;

  std::vector<std::unique_ptr<TFTPListOutputItem[]>> blocks_;
  std::size_t count_ = 0;
};

}  // namespace qftp
