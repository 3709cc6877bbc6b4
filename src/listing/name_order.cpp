#include "listing/name_order.h"

#include "platform/files/collation.h"

namespace qftp {
namespace {

bool IsDot(const char* s) {
  return s[0] == '.' && s[1] == '\0';
}
bool IsDotDot(const char* s) {
  return s[0] == '.' && s[1] == '.' && s[2] == '\0';
}

}  // namespace

int CollateCompare(const char* a, const char* b) {
  return platform::CollateNames(a, b);
}

int NameCompare(const char* a, const char* b) {
  const bool a_dot = a[0] == '.';
  const bool b_dot = b[0] == '.';
  if (a_dot && b_dot) {
    // "." and ".." keep their fixed order whatever the locale says about
    // punctuation; every other pair of dot names is collated.
    if (IsDot(a) && IsDotDot(b)) return -1;
    if (IsDotDot(a) && IsDot(b)) return 1;
  } else if (b_dot) {
    return 1;
  } else if (a_dot) {
    return -1;
  }
  return CollateCompare(a, b);
}

bool NameBefore(const char* a, const char* b) {
  return NameCompare(a, b) < 0;
}

}  // namespace qftp
