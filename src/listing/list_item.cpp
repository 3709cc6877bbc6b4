#include "listing/list_item.h"

#include "text/ascii.h"

namespace qftp {

void TFTPListItem::SetName(std::string_view name) {
  // A local name that was set apart from the name (not just a case variant
  // of it) is the handler's own choice and stays.
  const std::string& local = LocalName();
  if (local.empty() || EqualsIgnoreCase(local, name_)) {
    // An all-uppercase name (as old 8.3 file systems report them) is shown
    // in lowercase locally.
    if (HasAsciiLowercase(name)) {
      local_is_name_ = true;
      local_name_ = "";
    } else {
      std::string lowered = LowerCase(name);
      local_is_name_ = lowered == name;
      local_name_ = local_is_name_ ? std::string() : lowered;
    }
  }
  name_.assign(name);
}

}  // namespace qftp
