// How names are ordered for people: the host's collation of the user's
// locale, and whether it amounts to plain byte order.
#pragma once

namespace qftp::platform {

// Case-sensitive collation of two NUL-terminated UTF-8 names in the user's
// locale: negative when `a` sorts first, zero when they collate equal,
// positive otherwise. Linux: strcoll under the process's LC_COLLATE.
// Windows: the user's locale through CompareStringEx, as Explorer and the
// other programs there order names. Any thread.
int CollateNames(const char* a, const char* b);

// True when CollateNames is plain byte order: on Linux, when the current
// LC_COLLATE locale compares strings byte by byte, as
// strcmp does (the "C" and "POSIX" locales, and any locale the C library
// reports as having no collation rules); never on Windows. False whenever
// that cannot be told.
bool CollationIsByteOrder();

}  // namespace qftp::platform
