#include <clocale>
#include <cstring>

#include "platform/files/collation.h"

namespace qftp::platform {

int CollateNames(const char* a, const char* b) {
  return std::strcoll(a, b);
}

bool CollationIsByteOrder() {
  const char* name = std::setlocale(LC_COLLATE, nullptr);
  if (name == nullptr) return false;
  if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return true;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
  // From 2.35 on, the C library's own C.UTF-8 collates in code point order
  // by comparing the bytes.
  return std::strcmp(name, "C.UTF-8") == 0 || std::strcmp(name, "C.utf8") == 0;
#else
  return false;
#endif
}

}  // namespace qftp::platform
