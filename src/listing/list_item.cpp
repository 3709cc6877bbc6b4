#include "listing/list_item.h"

#include "text/ascii.h"

namespace qftp {

void TFTPListItem::SetName(const std::string& name) {
  // A local name that was set apart from the name (not just a case variant
  // of it) is the handler's own choice and stays.
  if (local_name_.empty() || EqualsIgnoreCase(local_name_, name_)) {
    // An all-uppercase name (as old 8.3 file systems report them) is shown
    // in lowercase locally.
    local_name_ = HasAsciiLowercase(name) ? name : LowerCase(name);
  }
  name_ = name;
}

}  // namespace qftp
