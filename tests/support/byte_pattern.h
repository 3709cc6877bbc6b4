// Test contents with every byte value, in an order that repeats only after
// many kilobytes: a byte lost, doubled or moved shows.
#pragma once

#include <cstddef>
#include <string>

namespace qftp::test {

inline std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace qftp::test
