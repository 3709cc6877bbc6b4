// Per-server security settings, copied into every session at connect.
#pragma once

#include <cstdint>

namespace qftp {

struct TFTPSecurityOptions {
  // Refused passwords allowed before the connection is closed; 0: no limit.
  std::uint32_t PasswordAttempts = 3;
  // Milliseconds to wait after a refused anonymous password; 0: no wait.
  std::uint32_t InvalidPassDelay = 3000;
  bool RequirePASVFromSameIP = true;
  bool RequirePORTFromSameIP = true;
  bool NoReservedRangePORT = true;
  bool BlockAllPORTTransfers = false;
  bool DisableSYSTCommand = false;
  bool DisableSTATCommand = false;
  bool PermitCCC = false;
};

}  // namespace qftp
