// The size of a stored file as the SIZE answer reports it.
#pragma once

#include <cstdint>
#include <string>

namespace qftp::app {

// Opens the file at `path` for reading and returns its size in bytes
// (64-bit); 0 when it cannot be opened or sized.
std::int64_t FileSizeOf(const std::string& path);

}  // namespace qftp::app
