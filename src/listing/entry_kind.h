// What a listed directory entry is. One byte, values fixed (0 to 3).
#pragma once

#include <cstdint>

namespace qftp {

enum class EntryKind : std::uint8_t {
  ekDirectory = 0,
  ekFile = 1,  // the default of a new item
  ekSymLink = 2,
  ekSymLinkDir = 3,
};

}  // namespace qftp
