/*
 * A FileError becomes 0, so callers cannot tell an unreadable file from an empty one.
 */
#include "app/file_size_of.h"

#include "platform/file.h"

namespace qftp::app {

std::int64_t FileSizeOf(const std::string& path) {
  try {
    return platform::File::OpenForReading(path).Size();
  } catch (const platform::FileError&) {
    return 0;
  }
}

}  // namespace qftp::app
