// Bytes as hexadecimal text, for random names and certificate fingerprints.
#pragma once

#include <span>
#include <string>

namespace qftp {

// `bytes` as lower-case digit pairs with nothing between them ("0a1bff").
std::string LowerHex(std::span<const unsigned char> bytes);

// `bytes` as upper-case digit pairs joined by ":" ("0A:1B:FF"), the form
// users compare certificate fingerprints in.
std::string ColonHex(std::span<const unsigned char> bytes);

}  // namespace qftp
