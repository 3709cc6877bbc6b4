// The item class a listing output creates: a TFTPListItem plus the fields the
// long Unix lines and the fact lines read. A plain record; empty strings and
// zeros mean "use the writer's default". The text fields are RareText: a
// list handler rarely sets them, and a folder of many entries should not pay
// for them.
#pragma once

#include <cstdint>

#include "listing/date_time.h"
#include "listing/list_item.h"
#include "listing/rare_text.h"

namespace qftp {

class TFTPListOutputItem : public TFTPListItem {
 public:
  // Hard-link count; 0 is written as 1.
  std::int32_t LinkCount = 0;
  // Group; empty means the owner's name is used.
  RareText GroupName;
  // Owner; empty means "root".
  RareText OwnerName;
  // Target of a symbolic link.
  RareText LinkTarget;
  // Allocated blocks; summed into the "total" line.
  std::int32_t BlockCount = 0;
  // Inode number; no listing writes it.
  std::int32_t InodeNumber = 0;
  // Creation time, local and UTC; 0 means unknown.
  TDateTime CreateTime = 0;
  TDateTime CreateTimeUtc = 0;
  // Values of the "unique" and "perm" facts.
  RareText UniqueId;
  RareText PermFact;
  // Three-letter permissions such as "r-x"; empty means the kind's default.
  RareText GroupPerms;
  RareText OwnerPerms;
  RareText OtherPerms;
  // Attribute bits of the host file system.
  std::uint32_t WinAttributes = 0;
  // The directory could not be read; no listing uses it.
  bool AccessDenied = false;
};

}  // namespace qftp
