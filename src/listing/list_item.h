// One directory entry as a list handler describes it.
//
// A plain record: every field except the name pair is public and carries no
// rule. Not thread-safe; an item belongs to the listing output that made it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "listing/date_time.h"
#include "listing/entry_kind.h"
#include "listing/rare_text.h"

namespace qftp {

class TFTPListItem {
 public:
  // Size in bytes.
  std::int64_t FileSize = 0;
  // Raw text of the entry; the server never sets or reads it.
  RareText RawText;

  // Entry name; may be a relative path with "/" or "\" separators.
  const std::string& Name() const { return name_; }
  // Stores `name`. First, when LocalName() is empty or equals the old name
  // ignoring ASCII letter case, LocalName() follows the new name: lowercased
  // when the new name holds no a-z, unchanged otherwise.
  void SetName(std::string_view name);

  // Local-file-system form of the name; no listing reads it.
  const std::string& LocalName() const { return local_is_name_ ? name_ : local_name_.str(); }
  void SetLocalName(const std::string& local_name) {
    local_name_ = local_name;
    local_is_name_ = false;
  }

  // Whether FileSize and the times are meaningful; carried, never consulted.
  bool SizeKnown = true;
  bool ModTimeKnown = true;
  // Last modification in local time.
  TDateTime ModTime = 0;
  // Last modification in UTC; 0 means unknown.
  TDateTime ModTimeUtc = 0;
  EntryKind Kind = EntryKind::ekFile;

 private:
  std::string name_;
  // The local name is nearly always the name itself: then it is not stored
  // a second time.
  bool local_is_name_ = true;
  RareText local_name_;
};

}  // namespace qftp
