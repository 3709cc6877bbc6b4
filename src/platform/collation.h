// What the process's collation locale does with byte strings.
#pragma once

namespace qftp::platform {

// True when the current LC_COLLATE locale compares strings byte by byte, as
// strcmp does (the "C" and "POSIX" locales, and any locale the C library
// reports as having no collation rules). False whenever that cannot be told.
bool CollationIsByteOrder();

}  // namespace qftp::platform
